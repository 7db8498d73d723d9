#include "PitchDetector.h"

namespace velquist
{

PitchDetector::PitchDetector()
{
    prepare (48000.0);
}

void PitchDetector::prepare (double newSampleRate)
{
    sampleRate = (newSampleRate > 8000.0) ? newSampleRate : 48000.0;
    const bool highRate = sampleRate > 60000.0;
    windowLength = highRate ? 2048 : 1024;
    frameLength = 2 * windowLength;
    hop = highRate ? 256 : 128;
    reset();
}

void PitchDetector::reset() noexcept
{
    hopCounter = 0;
    samplesSinceReset = 0;
    frequencyHz = 0.0f;
    periodSamples = 0.0f;
    voiced = false;
}

bool PitchDetector::pushSample (float) noexcept
{
    ++samplesSinceReset;
    if (++hopCounter < hop)
        return false;
    hopCounter = 0;
    if (samplesSinceReset < frameLength)
        return false;
    voiced = false;
    return true;
}

} // namespace velquist
