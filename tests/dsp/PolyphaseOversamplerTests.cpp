// The fused four-times oversampler against the framework's oversampler it replaces.

#include "dsp/PolyphaseOversampler.h"
#include "support/TestSignals.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace velquist;
using namespace velquist::test;

namespace
{
float shape (float x)
{
    return 0.65f * std::tanh (3.0f * x);
}

/** Runs both oversamplers over the same signal in the given chunk lengths and returns the index
    of the first sample where they differ in any bit, or -1. */
int firstDifference (const std::vector<float>& signal, const std::vector<int>& chunks, bool resetHalfway)
{
    juce::dsp::Oversampling<float> reference (
        2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    reference.initProcessing (4096);
    PolyphaseOversampler fused;

    auto left = signal, right = signal;
    for (auto& x : right)
        x = -0.5f * x;
    auto refLeft = left, refRight = right;

    size_t start = 0;
    bool resetDone = !resetHalfway;
    for (size_t c = 0; start < signal.size(); ++c)
    {
        if (!resetDone && start >= signal.size() / 2)
        {
            reference.reset();
            fused.reset();
            resetDone = true;
        }
        const auto n = std::min ((size_t) chunks[c % chunks.size()], signal.size() - start);
        float* refChannels[] = { refLeft.data() + start, refRight.data() + start };
        juce::dsp::AudioBlock<float> block (refChannels, 2, n);
        auto up = reference.processSamplesUp (block);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < up.getNumSamples(); ++i)
                up.getChannelPointer (ch)[i] = shape (up.getChannelPointer (ch)[i]);
        reference.processSamplesDown (block);

        fused.process (left.data() + start, right.data() + start, (int) n, shape);
        start += n;
    }

    for (size_t i = 0; i < signal.size(); ++i)
        if (std::memcmp (&left[i], &refLeft[i], sizeof (float)) != 0 ||
            std::memcmp (&right[i], &refRight[i], sizeof (float)) != 0)
            return (int) i;
    return -1;
}
} // namespace

TEST (PolyphaseOversampler, MatchesTheFrameworkOversamplerBitForBit)
{
    // Loud noise and a sine drive the shaper hard; the decaying tail runs the states down to
    // where the framework flushes them to zero at block ends.
    auto signal = makeNoise (24000, 1.5f, 7);
    const auto sine = makeSine (997.0, 48000.0, 24000, 0.8f);
    signal.insert (signal.end(), sine.begin(), sine.end());
    signal.resize (signal.size() + 48000, 0.0f);
    signal.push_back (std::numeric_limits<float>::quiet_NaN());
    signal.resize (signal.size() + 1000, 0.0f);

    struct Case
    {
        std::vector<int> chunks;
        bool resetHalfway;
    };
    const Case cases[] = { { { 128 }, false }, { { 1, 7, 300, 4096 }, false }, { { 2048 }, true } };
    for (const auto& c : cases)
        EXPECT_EQ (firstDifference (signal, c.chunks, c.resetHalfway), -1)
            << "first chunk length " << c.chunks.front() << (c.resetHalfway ? ", reset halfway" : "");
}
