#pragma once

#include "Biquad.h"
#include "PolyphaseOversampler.h"
#include "StereoReverb.h"
#include "WideCode.h"

#include <array>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <vector>

namespace velquist
{

/** The studio vocal chain run on every block after the pitch engine: tone, de-esser,
    compressor, character, doubler, delay, reverb and an output soft limiter. Works in place
    on two channels. prepare and reset run outside the audio callback; the rest on the audio
    thread. */
class VocalFxChain
{
public:
    /** The character stage's mode; the character parameter's choices in their saved order. */
    enum class Character
    {
        clean = 0,
        tubeWarmth,
        tape,
        radio
    };

    /** The delay's tempo division; the delay sync parameter's choices in their saved order. */
    enum class DelayDivision
    {
        quarter = 0,
        eighth,
        dottedEighth,
        sixteenth
    };

    VocalFxChain();

    /** Outside the audio callback. A rate outside the served range becomes the fallback. Sizes every
        buffer, designs every filter, then resets. maxBlockSize bounds nothing: longer blocks
        are processed in chunks. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Outside the audio callback. Clears all signal state; keeps parameters, filter designs,
        the doubler's oscillator phases and the smoothed echo time. */
    void reset() noexcept;

    /** Audio thread, once per block before process. Amounts are 0..1 (tone -1..1), clamped;
        bpm outside 40..300 (or NaN) means 120. A tone move of more than 0.01 since the last
        design redesigns the tone filters (without allocating). */
    void setParameters (float compress, float tone, float deEsser, Character character, float doubler,
                        float delay, DelayDivision delayDivision, float reverb, double bpm);

    /** Audio thread. Processes both channels in place; blocks of any length are fine once
        prepared. Allocates nothing. */
    void process (float* left, float* right, int numSamples) noexcept;

    /** Gain reductions left by the last processed sample, dB. Audio thread. */
    float getCompressorReductionDb() const noexcept { return compReductionDb; }
    float getDeEsserReductionDb() const noexcept { return deEssReductionDb; }

private:
    using FilterPair = StereoBiquad; // left and right, one design

    // Each pass's filters. A stage copies its own into locals before its loop (which keeps
    // their states in registers) and back after it.
    struct PassAFilters
    {
        FilterPair toneLowPeak, tonePresence, toneAirShelf;
        DualStereoBiquad deEss; // first the detector's band pass, second the split's high pass
        FilterPair radioHighPass, radioLowPass;
    };
    struct PassBFilters
    {
        FilterPair tubeDcBlock, tapeLowPass;
        FilterPair delayFeedbackLowPass, reverbSendHighPass;
    };

    void updateToneFilters();
    void resetFilters() noexcept;

    // Per-call values of process, worked out once before the first chunk.
    struct BlockConstants
    {
        float compThresholdDb = 0.0f;
        float compRatio = 1.0f;
        float compMakeUpGain = 1.0f;
        float compBelowKneeLevel = 0.0f; // linear follower level under which nothing is reduced
        float deEssK = 0.0f;
        float deEssDepth = 0.0f;
        float delayTargetSamples = 0.0f;
        float delaySmoothingCoeff = 0.0f;
        float doublerDepth = 0.0f;
        float doublerBaseA = 0.0f;
        float doublerBaseB = 0.0f;
        double doublerStepA = 0.0;
        double doublerStepB = 0.0;
    };

    BlockConstants makeBlockConstants() const noexcept;
    void processInChunks (float* left, float* right, int numSamples) noexcept;
    void processWide (float* left, float* right, int numSamples) noexcept;
    void processPassA (float* left, float* right, int numSamples, const BlockConstants& k) noexcept;
    void processSaturation (float* left, float* right, int numSamples) noexcept;
    void processPassB (float* left, float* right, int numSamples, const BlockConstants& k) noexcept;
    void processReverb (float* left, float* right, int numSamples) noexcept;
    static void processLimiter (float* left, float* right, int numSamples) noexcept;

    // Two half-band stages of 2x, so the saturation runs at four times the rate. Fractional
    // latency: the small group delay is neither compensated nor reported.
    PolyphaseOversampler oversampler;
    double sampleRate = 48000.0;
    bool wideCode = WideCode::isUsable();

    float compressAmount = 0.25f;
    float tone = 0.2f;
    float toneApplied = -99.0f;
    float deEssAmount = 0.35f;
    Character character = Character::clean;
    float doublerAmount = 0.15f;
    float delayAmount = 0.15f;
    DelayDivision delayDivision = DelayDivision::eighth;
    float reverbAmount = 0.2f;
    double bpm = 120.0;

    float compEnvelope = 0.0f;
    float compAttackCoeff = 0.01f;
    float compReleaseCoeff = 0.001f;
    float compReductionDb = 0.0f;

    float deEssBandEnvelope = 0.0f;
    float deEssFullEnvelope = 0.0f;
    float deEssGain = 1.0f;
    float deEssAttackCoeff = 0.05f;
    float deEssReleaseCoeff = 0.005f;
    float deEssReductionDb = 0.0f;

    PassAFilters passAFilters;
    PassBFilters passBFilters;

    // 4096 samples hold the longest doubler tap (19.2 ms) at any rate up to 213 kHz.
    std::array<std::vector<float>, 2> doublerLine;
    int doublerWriteIndex = 0;
    double doublerPhaseA = 0.0;
    double doublerPhaseB = 1.57;

    // At least 2.5 s, so the longest echo (a quarter note at 40 BPM, 1.5 s) always fits.
    std::array<std::vector<float>, 2> delayLine;
    int delayLength = 1;
    int delayWriteIndex = 0;
    // Samples written as silence into both lines since the echo was last on, up to the
    // lines' length: at that length every slot is zero.
    int delaySilentSamples = 0;
    // Double, not float: a float follower stalls a few samples short of a target near 24000.
    double delaySmoothedSamples = 12000.0;

    std::array<std::vector<float>, 2> reverbPreDelay;
    int reverbPreDelayLength = 1;
    int reverbPreDelayIndex = 0;
    StereoReverb reverbEngine;
    // One chunk of reverb send and return; its length is the chunk length of process.
    std::array<std::vector<float>, 2> reverbInput;
};

} // namespace velquist
