// Frame, output soft limiter, compressor and de-esser of the effects chain.

#include "dsp/FxChainTestRig.h"

#include <gtest/gtest.h>

using namespace velquist;
using namespace velquist::test;

namespace
{
constexpr double rate = 48000.0;
} // namespace

TEST (VocalFxChainFrame, EverythingOffPassesQuietSignalsUntouched)
{
    auto chain = makeChain ({});
    Stereo signal (makeNoise (24000, 0.92f, 3), makeSine (440.0, rate, 24000, 0.92f));
    const Stereo input = signal;
    render (*chain, signal, 300);

    EXPECT_EQ (signal.left, input.left) << "noise peaking at 0.92 was changed";
    EXPECT_EQ (signal.right, input.right) << "sine peaking at 0.92 was changed";
    EXPECT_EQ (chain->getCompressorReductionDb(), 0.0f);
    EXPECT_EQ (chain->getDeEsserReductionDb(), 0.0f);
}

TEST (VocalFxChainFrame, SoftLimiterBendsLinkedPeaksTowards099)
{
    struct Case
    {
        float left, right;
        float expectedLeft, expectedRight;
    };
    // 0.92 + 0.07 tanh ((m - 0.92) / 0.07), both sides scaled alike.
    const Case cases[] = {
        { 1.0f, 1.0f, 0.977076f, 0.977076f },
        { 1.0f, 0.5f, 0.977076f, 0.488538f },
        { -0.25f, -1.0f, -0.244269f, -0.977076f },
        { 4.0f, 4.0f, 0.990000f, 0.990000f },
    };

    for (const auto& c : cases)
    {
        auto chain = makeChain ({});
        // A square wave: the sign flips every 24 samples.
        Stereo signal;
        for (int i = 0; i < 4800; ++i)
        {
            const float sign = (i / 24) % 2 == 0 ? 1.0f : -1.0f;
            signal.left.push_back (sign * c.left);
            signal.right.push_back (sign * c.right);
        }
        const Stereo input = signal;
        render (*chain, signal);

        for (int i = 0; i < signal.size(); ++i)
        {
            const float sign = input.left[(size_t) i] * c.left > 0.0f ? 1.0f : -1.0f;
            ASSERT_NEAR (signal.left[(size_t) i], sign * c.expectedLeft, 2e-6f)
                << "left at sample " << i << " for input " << c.left << " / " << c.right;
            ASSERT_NEAR (signal.right[(size_t) i], sign * c.expectedRight, 2e-6f)
                << "right at sample " << i << " for input " << c.left << " / " << c.right;
        }
    }
}

TEST (VocalFxChainCompressor, SteadyLevelsGiveTheKneeAndRatioLaw)
{
    struct Case
    {
        float compress;
        float levelDb;
        float expectedReductionDb;
        float expectedGainDb;
    };
    const Case cases[] = {
        { 1.0f, -19.0f, 7.269f, -2.269f },   // 9 dB over -28, ratio 5.2, +5 make-up
        { 1.0f, -28.0f, 0.606f, 4.394f },    // at the threshold: middle of the 6 dB knee
        { 1.0f, -31.5f, 0.0f, 5.0f },        // below the knee: make-up only
        { 0.5f, -10.0f, 4.8125f, -2.3125f }, // threshold -17, ratio 3.2, +2.5 make-up
        { 0.0101f, -10.0f, 0.0f, 0.0505f },  // just on: make-up only
        { 0.01f, -3.0f, 0.0f, 0.0f },        // off at exactly 0.01
    };

    for (const auto& c : cases)
    {
        FxSettings s;
        s.compress = c.compress;
        auto chain = makeChain (s);
        const float level = juce::Decibels::decibelsToGain (c.levelDb);
        auto signal = constant (level, 24000); // a steady level: the peak follower settles on it exactly
        render (*chain, signal);

        const double gainDb = toDb (signal.left.back() / level);
        EXPECT_NEAR (chain->getCompressorReductionDb(), c.expectedReductionDb, 0.002)
            << "compress " << c.compress << " at " << c.levelDb << " dB";
        EXPECT_NEAR (gainDb, c.expectedGainDb, 0.002)
            << "compress " << c.compress << " at " << c.levelDb << " dB";
        EXPECT_EQ (signal.left.back(), signal.right.back());
    }
}

namespace
{
/** Meter readings of a de-esser fed a 6800 Hz sine of amplitude 0.5, then silence, one sample
    per process call so that every sample's reading is seen. */
std::vector<float> deEsserMeterTrace (float amount, double frequencyHz, int toneSamples, int silentSamples)
{
    FxSettings s;
    s.deEsser = amount;
    auto chain = makeChain (s);
    auto sine = makeSine (frequencyHz, rate, toneSamples, 0.5f);
    sine.resize ((size_t) (toneSamples + silentSamples), 0.0f);

    std::vector<float> meter;
    for (float x : sine)
    {
        float l = x, r = x;
        chain->process (&l, &r, 1);
        meter.push_back (chain->getDeEsserReductionDb());
    }
    return meter;
}

float meanOf (const std::vector<float>& v, int start, int count)
{
    double sum = 0.0;
    for (int i = start; i < start + count; ++i)
        sum += v[(size_t) i];
    return (float) (sum / count);
}
} // namespace

TEST (VocalFxChainDeEsser, SettledReductionFollowsTheAmount)
{
    struct Case
    {
        float amount;
        double frequencyHz;
        float expectedDb;
        float tolerance;
    };
    const Case cases[] = {
        { 1.0f, 6800.0, 8.06f, 0.1f }, // k 0.16: x about 0.84, gain 0.395
        { 0.5f, 6800.0, 2.69f, 0.1f }, // k 0.26: x about 0.74, gain 0.734
        { 1.0f, 1000.0, 0.0f, 0.0f },  // far below the detection band: no sibilance
    };

    for (const auto& c : cases)
    {
        const auto meter = deEsserMeterTrace (c.amount, c.frequencyHz, 14400, 0);
        const float settled = meanOf (meter, 9600, 4800);
        EXPECT_NEAR (settled, c.expectedDb, c.tolerance)
            << "amount " << c.amount << " at " << c.frequencyHz << " Hz, last 100 ms";
    }
}

TEST (VocalFxChainDeEsser, FallsWithinMillisecondsAndRecoversAt45Ms)
{
    const int toneSamples = 14400;
    const auto meter = deEsserMeterTrace (1.0f, 6800.0, toneSamples, 48000);
    const float settledDb = meanOf (meter, 9600, 4800);

    const int fallSamples = 480; // 10 ms
    EXPECT_GT (meter[(size_t) fallSamples], 0.9f * settledDb) << "reduction 10 ms after the onset";

    // Once the band envelope has fallen below its floor the gain rises towards 1 with a 45 ms
    // time constant: over 45 ms the remaining reduction shrinks to 1/e.
    auto gainAt = [&] (size_t i) { return juce::Decibels::decibelsToGain (-meter[i]); };
    size_t start = (size_t) toneSamples;
    while (start < meter.size() && gainAt (start) < 0.6f)
        ++start;
    ASSERT_LT (start + 2160, meter.size()) << "the gain never started to recover";
    const float remaining = (1.0f - gainAt (start + 2160)) / (1.0f - gainAt (start));
    EXPECT_NEAR (remaining, std::exp (-1.0f), 0.01f) << "recovery over 45 ms from sample " << start;
    EXPECT_LT (meter.back(), 0.01f);
}
