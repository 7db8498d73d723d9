#pragma once

#include <algorithm>
#include <array>
#include <juce_dsp/juce_dsp.h>

namespace velquist
{

/** Stereo four-times oversampling around a per-sample shaper, with the same two half-band
    polyphase IIR stages as juce::dsp::Oversampling<float> (2 channels, factor 2,
    filterHalfBandPolyphaseIIR, maximum quality, no integer latency) and bit-identical output.
    Each half-band runs over a piece of the block with its section count fixed at compile
    time, so its states stay in registers instead of memory, and the shaper loop vectorises.
    Plain value type; allocates nothing after construction. */
class PolyphaseOversampler
{
public:
    /** Designs the filters (allocates). Message thread or any thread outside processing. */
    PolyphaseOversampler();

    /** Clears every filter state. Any thread that also owns processing. */
    void reset() noexcept;

    /** Audio thread. Upsamples both channels four times, replaces every oversampled sample x
        by shape (x), downsamples into the same channels. numSamples may be any length. */
    template <typename Shape>
    void process (float* left, float* right, int numSamples, Shape&& shape) noexcept;

private:
    // The designs of both stages need at most this many first-order allpass sections (the
    // first up stage, 0.05 transition width at -90 dB, needs the most).
    static constexpr int maxSections = 16;

    /** One half-band filter: coefficients of the direct path first, then the delayed path. */
    struct HalfBand
    {
        std::array<float, maxSections> alpha{};
        int numSections = 0;
        int directSections = 0;
    };

    /** The state of one half-band filter on one channel. */
    struct HalfBandState
    {
        std::array<float, maxSections> v{};
        float delay = 0.0f; // downsampling only: the delayed path's previous output
    };

    static HalfBand design (float transitionWidth, float stopbandDb);
    static void snapToZero (HalfBandState& state, int numSections) noexcept;

    // Stage 1 runs between the base rate and twice it, stage 2 between twice and four times.
    HalfBand up1, down1, up2, down2;
    std::array<HalfBandState, 2> up1State, down1State, up2State, down2State; // per channel

    // The oversampled signal passes through in pieces of this many input samples, so the
    // scratch buffers below hold four times as many.
    static constexpr int pieceLength = 64;
    std::array<std::array<float, 2 * pieceLength>, 2> twice{};     // per channel
    std::array<std::array<float, 4 * pieceLength>, 2> fourTimes{}; // per channel

    /** Both stages up from n input samples into fourTimes, and back down into the channels. */
    void upsampleFourTimes (const float* left, const float* right, int n) noexcept;
    void downsampleFourTimes (float* left, float* right, int n) noexcept;

    using StatePair = std::array<HalfBandState, 2>; // left, right
    static void upsample (const HalfBand& f, StatePair& states, const float* inL, const float* inR,
                          float* outL, float* outR, int n) noexcept;
    static void downsample (const HalfBand& f, StatePair& states, const float* inL, const float* inR,
                            float* outL, float* outR, int n) noexcept;
};

template <typename Shape>
void PolyphaseOversampler::process (float* left, float* right, int numSamples, Shape&& shape) noexcept
{
    float* l4 = fourTimes[0].data();
    float* r4 = fourTimes[1].data();
    for (int start = 0; start < numSamples; start += pieceLength)
    {
        const int n = std::min (pieceLength, numSamples - start);
        upsampleFourTimes (left + start, right + start, n);
        for (int i = 0; i < 4 * n; ++i)
            l4[i] = shape (l4[i]);
        for (int i = 0; i < 4 * n; ++i)
            r4[i] = shape (r4[i]);
        downsampleFourTimes (left + start, right + start, n);
    }

    // The framework flushes tiny states once per processed block; so do we, per call.
    for (size_t ch = 0; ch < 2; ++ch)
    {
        snapToZero (up1State[ch], up1.numSections);
        snapToZero (up2State[ch], up2.numSections);
        snapToZero (down2State[ch], down2.numSections);
        snapToZero (down1State[ch], down1.numSections);
    }
}

} // namespace velquist
