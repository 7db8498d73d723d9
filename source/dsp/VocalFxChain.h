#pragma once

#include <juce_dsp/juce_dsp.h>

namespace velquist
{

/** The studio vocal chain run on every block after the pitch engine: tone, de-esser,
    compressor, character, doubler, delay, reverb and an output soft limiter. Works in place
    on two channels. prepare and reset run outside the audio callback; the rest on the audio
    thread. */
class VocalFxChain
{
public:
    enum CharacterMode
    {
        Clean = 0,
        TubeWarmth,
        Tape,
        Radio
    };

    enum DelayDivision
    {
        Quarter = 0,
        Eighth,
        DottedEighth,
        Sixteenth
    };

    VocalFxChain();

    /** Rates of 8000 Hz or less (or NaN) become 48000. maxBlockSize bounds nothing: longer
        blocks are processed in chunks. */
    void prepare (double sampleRate, int maxBlockSize);
    void reset() noexcept;

    /** Once per block. Amounts are 0..1 (tone -1..1); bpm outside 40..300 means 120. */
    void setParameters (float compress, float tone, float deEsser, int character, float doubler, float delay,
                        int delayDivision, float reverb, double bpm);

    void process (float* left, float* right, int numSamples) noexcept;

    /** Gain reductions left by the last processed sample, dB. */
    float getCompressorReductionDb() const noexcept { return compReductionDb; }
    float getDeEsserReductionDb() const noexcept { return deEssReductionDb; }

private:
    double sampleRate = 48000.0;
    float compReductionDb = 0.0f;
    float deEssReductionDb = 0.0f;
};

} // namespace velquist
