#include "PitchShifter.h"

#include <cmath>

namespace velquist
{

namespace
{
constexpr int ringMask = PitchShifter::ringLength - 1;
constexpr double normalPeriodSeconds = 0.01067;
constexpr double lowLatencyPeriodSeconds = 0.0065;
} // namespace

PitchShifter::PitchShifter()
{
    prepare (48000.0, true);
}

void PitchShifter::prepare (double newSampleRate, bool lowLatency)
{
    sampleRate = (newSampleRate > 8000.0) ? newSampleRate : 48000.0;
    lowLatencyMode = lowLatency;
    updateSizes();
    inputRing.assign ((size_t) ringLength, 0.0f);
    reset();
}

void PitchShifter::updateSizes() noexcept
{
    const double f = lowLatencyMode ? lowLatencyPeriodSeconds : normalPeriodSeconds;
    maxPeriodSamples = juce::jlimit (220, 1536, (int) std::lround (f * sampleRate));
    latencySamples = 2 * maxPeriodSamples + 8;
}

void PitchShifter::reset() noexcept
{
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    sampleCount = 0;
}

void PitchShifter::setLowLatency (bool lowLatency) noexcept
{
    if (lowLatency == lowLatencyMode)
        return;
    lowLatencyMode = lowLatency;
    updateSizes();
    reset();
}

void PitchShifter::setTargets (float, bool, float, float, int, const std::array<float, 3>&,
                               const std::array<float, 3>&) noexcept
{
}

ShifterOutput PitchShifter::processSample (float x) noexcept
{
    ShifterOutput out;
    const auto n = sampleCount++;
    inputRing[(size_t) (n & ringMask)] = x;
    const auto readPos = n - latencySamples;
    if (readPos < 0)
        return out;
    out.dry = inputRing[(size_t) (readPos & ringMask)];
    out.wet = out.dry;
    return out;
}

} // namespace velquist
