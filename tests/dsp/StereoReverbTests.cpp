// The chain's reverb against the framework's reverb it replaces.

#include "dsp/StereoReverb.h"
#include "support/TestSignals.h"

#include <cstring>
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <limits>
#include <vector>

using namespace velquist;
using namespace velquist::test;

// Feeds the same signal in the same uneven blocks to juce::Reverb and to StereoReverb, then looks
// for the first sample whose bits differ. Both process in place on their own copies and are reset
// before the same block, so any difference comes from the arithmetic or the state they carry
// between blocks.
TEST (StereoReverb, MatchesTheFrameworkReverbBitForBit)
{
    struct Case
    {
        double rate;
        // Used in rotation until the signal runs out, so block boundaries keep falling at new
        // places.
        std::vector<int> chunks;
    };
    const Case cases[] = { { 48000.0, { 128 } }, { 44100.0, { 1, 31, 700, 2048 } }, { 96000.0, { 4096 } } };

    for (const auto& c : cases)
    {
        juce::Reverb reference;
        juce::Reverb::Parameters p;
        p.roomSize = 0.62f;
        p.damping = 0.42f;
        p.wetLevel = 1.0f;
        p.dryLevel = 0.0f;
        p.width = 1.0f;
        p.freezeMode = 0.0f;
        // Parameters go in before the rate because setSampleRate makes the framework's smoothed
        // values jump to their targets. In the other order the reference would start with a ramp.
        reference.setParameters (p);
        reference.setSampleRate (c.rate);
        StereoReverb reverb;
        reverb.prepare (c.rate);

        // Noise, silence for the tail to decay into the denormal range, a NaN, then a reset.
        auto left = makeNoise (40000, 0.8f, 3);
        auto right = makeNoise (40000, 0.8f, 4);
        left.resize (left.size() + 200000, 0.0f);
        right.resize (left.size(), 0.0f);
        left.push_back (std::numeric_limits<float>::quiet_NaN());
        right.push_back (0.1f);
        const auto resetAt = left.size();
        const auto tail = makeNoise (5000, 0.3f, 5);
        left.insert (left.end(), tail.begin(), tail.end());
        right.insert (right.end(), tail.begin(), tail.end());
        auto refLeft = left, refRight = right;

        bool resetDone = false;
        for (size_t start = 0, k = 0; start < left.size(); ++k)
        {
            // The reset waits for a block boundary. With blocks of 128 the NaN at index 240000
            // opens a block, so 127 tail samples still meet the poisoned state before the reset at
            // 240128.
            if (!resetDone && start >= resetAt)
            {
                reference.reset();
                reverb.reset();
                resetDone = true;
            }
            const auto n = std::min ((size_t) c.chunks[k % c.chunks.size()], left.size() - start);
            reference.processStereo (refLeft.data() + start, refRight.data() + start, (int) n);
            reverb.processStereo (left.data() + start, right.data() + start, (int) n);
            start += n;
        }

        int firstDifference = -1;
        // Bytes are compared because == would call two identical NaNs different and would accept
        // -0 for +0.
        for (size_t i = 0; i < left.size() && firstDifference < 0; ++i)
            if (std::memcmp (&left[i], &refLeft[i], sizeof (float)) != 0 ||
                std::memcmp (&right[i], &refRight[i], sizeof (float)) != 0)
                firstDifference = (int) i;
        EXPECT_EQ (firstDifference, -1) << "at " << c.rate << " Hz, first chunk " << c.chunks.front();
    }
}
