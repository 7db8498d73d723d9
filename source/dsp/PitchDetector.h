#pragma once

#include <juce_dsp/juce_dsp.h>

namespace velquist
{

/** Estimates the fundamental of a singing voice every hop with a cumulative-mean-normalised
    difference function. Fed one sample at a time on the audio thread; the results are valid
    after pushSample returned true and stay until the next analysis. */
class PitchDetector
{
public:
    static constexpr float minFrequencyHz = 60.0f;
    static constexpr float maxFrequencyHz = 1100.0f;

    PitchDetector();

    /** Message or audio-set-up thread. Rates of 8000 Hz or less (or NaN) become 48000. */
    void prepare (double sampleRate);
    void reset() noexcept;

    /** Returns true exactly when an analysis ran for this sample. */
    bool pushSample (float x) noexcept;

    /** Samples between analyses: 128, or 256 above 60 kHz. */
    int getHopSize() const noexcept { return hop; }

    /** Level under which an analysis window counts as silent, dBFS. */
    float gateThresholdDb = -56.0f;

    float frequencyHz = 0.0f;
    float periodSamples = 0.0f; ///< fractional lag of the accepted period
    bool voiced = false;

private:
    double sampleRate = 48000.0;
    int windowLength = 1024;
    int frameLength = 2048;
    int hop = 128;
    int hopCounter = 0;
    juce::int64 samplesSinceReset = 0;
};

} // namespace velquist
