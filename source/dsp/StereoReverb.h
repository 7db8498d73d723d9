#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace velquist
{

/** The framework's stereo reverb (juce::Reverb: eight parallel combs and four series all-passes
    per channel) at the chain's fixed settings: room size 0.62, damping 0.42, wet 1, dry 0,
    width 1, no freeze. Bit-identical to juce::Reverb::processStereo with those parameters set
    before its rate, but it runs each filter over a piece of the block rather than all 24 per
    sample, and wraps its positions without a division. Plain value type. */
class StereoReverb
{
public:
    /** Outside the audio callback (allocates). Sizes the lines for the rate, as the framework
        does, and clears them. */
    void prepare (double sampleRate);

    /** Outside the audio callback. Clears every line; the positions stay, as the framework's. */
    void reset() noexcept;

    /** Audio thread. Replaces both channels in place by the reverb's wet return. */
    void processStereo (float* left, float* right, int numSamples) noexcept;

private:
    static constexpr int numCombs = 8;
    static constexpr int numAllPasses = 4;

    struct Line
    {
        std::vector<float> buffer;
        int index = 0;
        float last = 0.0f; // combs only: the damping low-pass state
    };

    /** Every comb of one channel over one piece: its wet sum from the input. */
    void runCombs (size_t channel, const float* in, int n) noexcept;

    std::array<std::array<Line, numCombs>, 2> combs;         // per channel
    std::array<std::array<Line, numAllPasses>, 2> allPasses; // per channel

    // The framework's parameter mapping, worked out once as it does in single precision.
    float inputGain = 0.0f;
    float damping = 0.0f;
    float feedback = 0.0f;
    float dryGain = 0.0f;
    float wetGain1 = 0.0f;
    float wetGain2 = 0.0f;

    // Pieces of the block pass through the filters one at a time; these hold one piece.
    static constexpr int pieceLength = 256;
    std::array<float, pieceLength> input{};
    std::array<std::array<float, pieceLength>, 2> wetSum{};
};

} // namespace velquist
