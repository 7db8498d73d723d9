#pragma once

#include <array>
#include <juce_dsp/juce_dsp.h>
#include <vector>

namespace velquist
{

/** The four outputs of the shifter for one input sample. */
struct ShifterOutput
{
    float wet = 0.0f; ///< corrected lead, faded towards dry where correction is inactive or noisy
    float dry = 0.0f; ///< the input delayed by the latency
    float harmonyLeft = 0.0f;
    float harmonyRight = 0.0f;
};

/** Pitch-synchronous overlap-add shifter with formant control and three harmony voices, at a
    fixed latency. Audio thread only, one processSample per input sample. */
class PitchShifter
{
public:
    static constexpr int ringLength = 16384;

    PitchShifter();

    /** Rates of 8000 Hz or less become 48000. Sizes every buffer, then resets. */
    void prepare (double sampleRate, bool lowLatency);
    void reset() noexcept;

    /** Changing the mode resets the shifter, so the next latency samples come out silent. */
    void setLowLatency (bool lowLatency) noexcept;
    int getLatencySamples() const noexcept { return latencySamples; }
    int getMaxPeriodSamples() const noexcept { return maxPeriodSamples; }

    /** Once per new pitch estimate. Pans are already scaled by the harmony width. */
    void setTargets (float detectedPeriodSamples, bool voiced, float targetHz, float formantSemitones,
                     int harmonyCount, const std::array<float, 3>& harmonyHz,
                     const std::array<float, 3>& harmonyPan) noexcept;

    /** x is the same high-passed mono sample that the pitch detector received. */
    ShifterOutput processSample (float x) noexcept;

private:
    void updateSizes() noexcept;

    double sampleRate = 48000.0;
    bool lowLatencyMode = true;
    int maxPeriodSamples = 312;
    int latencySamples = 632;

    // Power-of-two ring: 16384 samples hold the longest latency (3080 at 192 kHz) many times over.
    std::vector<float> inputRing;
    juce::int64 sampleCount = 0;
};

} // namespace velquist
