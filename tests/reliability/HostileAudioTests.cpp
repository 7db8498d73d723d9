// Input that no microphone delivers: non-finite samples, absurd levels and denormals, in
// bursts, through the whole processor with its effects chain running.

#include "DemoPhrase.h"
#include "support/ProcessorHarness.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>
#include <limits>

using velquist::test::ProcessorHarness;

namespace
{
constexpr double rate = 48000.0;
constexpr int burstStart = 48000; // one second of voice first
constexpr float limiterCeiling = 0.99f;

enum class Burst
{
    nan,
    plusInfinity,
    minusInfinity,
    plusHuge,
    minusHuge,
    alternatingHuge,
    mixed,
    denormal
};

const char* nameOf (Burst burst)
{
    switch (burst)
    {
        case Burst::nan:
            return "NaN";
        case Burst::plusInfinity:
            return "+inf";
        case Burst::minusInfinity:
            return "-inf";
        case Burst::plusHuge:
            return "+1e6";
        case Burst::minusHuge:
            return "-1e6";
        case Burst::alternatingHuge:
            return "+-1e6 alternating";
        case Burst::mixed:
            return "NaN, inf and 1e6 mixed";
        case Burst::denormal:
            return "denormals";
    }
    return "?";
}

float burstSample (Burst burst, int i)
{
    constexpr float huge = 1.0e6f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float denormal = std::numeric_limits<float>::denorm_min();
    switch (burst)
    {
        case Burst::nan:
            return nan;
        case Burst::plusInfinity:
            return inf;
        case Burst::minusInfinity:
            return -inf;
        case Burst::plusHuge:
            return huge;
        case Burst::minusHuge:
            return -huge;
        case Burst::alternatingHuge:
            return (i % 2 == 0) ? huge : -huge;
        case Burst::mixed:
        {
            const float values[] = { nan, huge, -inf, -huge, inf, 0.3f };
            return values[(i * 7 + i / 5) % 6];
        }
        case Burst::denormal:
            return (float) ((i % 97) - 48) * 1000.0f * denormal;
    }
    return 0.0f;
}

/** The demo voice with a burst written over it on the chosen input channels. */
std::vector<std::vector<float>> makeInput (const std::vector<float>& voice, Burst burst, int burstLength,
                                           bool bothChannels)
{
    std::vector<std::vector<float>> input{ voice, voice };
    for (int i = 0; i < burstLength; ++i)
    {
        input[0][(size_t) (burstStart + i)] = burstSample (burst, i);
        if (bothChannels)
            input[1][(size_t) (burstStart + i)] = burstSample (burst, i + 1);
    }
    return input;
}

double rmsOver (const std::vector<float>& channel, int start, int length)
{
    return velquist::test::rmsOf (channel.data() + start, length);
}
} // namespace

// Every burst length, every kind: the output stays finite and under the limiter's ceiling
// throughout, and one second after the burst the output is back at the level of a render that
// never saw it.
TEST (HostileAudio, BurstsLeaveTheOutputFiniteBoundedAndRecoverWithinASecond)
{
    const auto voice = []
    {
        auto phrase = velquist::DemoPhrase::render (rate);
        phrase.resize ((size_t) (burstStart + 4096 + 3 * 48000), 0.0f);
        return phrase;
    }();

    ProcessorHarness reference (2, 2, rate, 512);
    reference.prepare();
    const auto clean = reference.run ({ voice, voice });

    const Burst kinds[] = { Burst::nan,       Burst::plusInfinity,    Burst::minusInfinity, Burst::plusHuge,
                            Burst::minusHuge, Burst::alternatingHuge, Burst::mixed,         Burst::denormal };
    for (const auto kind : kinds)
        for (const int length : { 1, 37, 512, 4096 })
            for (const bool bothChannels : { true, false })
            {
                if (!bothChannels && length != 512)
                    continue;
                SCOPED_TRACE (juce::String (nameOf (kind)) + ", " + juce::String (length) + " samples on " +
                              (bothChannels ? "both channels" : "the left channel"));

                ProcessorHarness harness (2, 2, rate, 512);
                harness.prepare();
                const auto output = harness.run (makeInput (voice, kind, length, bothChannels));

                for (size_t c = 0; c < output.size(); ++c)
                {
                    int nonFinite = 0, overCeiling = 0;
                    float peak = 0.0f;
                    for (const float s : output[c])
                    {
                        nonFinite += std::isfinite (s) ? 0 : 1;
                        overCeiling += std::abs (s) > limiterCeiling ? 1 : 0;
                        peak = std::isfinite (s) ? std::max (peak, std::abs (s)) : peak;
                    }
                    ASSERT_EQ (nonFinite, 0) << "channel " << c;
                    EXPECT_EQ (overCeiling, 0) << "channel " << c << " peaks at " << peak;

                    // Half a second, starting one second after the burst ended.
                    const int windowStart = burstStart + length + 48000;
                    const double expected = rmsOver (clean[c], windowStart, 24000);
                    const double measured = rmsOver (output[c], windowStart, 24000);
                    ASSERT_GT (expected, 0.01) << "the reference is singing in the window";
                    EXPECT_NEAR (velquist::test::toDb (measured / expected), 0.0, 1.0)
                        << "channel " << c << ": level a second after the burst, against the clean render";
                }
            }
}

// A whole phrase sung at a level in the denormal range (a preamp turned fully down) comes out
// finite and silent, and the voice at its normal level afterwards is processed as usual.
TEST (HostileAudio, DenormalRangeVoiceIsHarmlessAndNormalVoiceFollows)
{
    auto voice = velquist::DemoPhrase::render (rate);
    std::vector<float> input;
    for (const float s : voice)
        input.push_back (s * 1.0e-39f);
    input.insert (input.end(), voice.begin(), voice.end());

    ProcessorHarness harness (2, 2, rate, 256);
    harness.prepare();
    const auto output = harness.run ({ input });

    ProcessorHarness reference (2, 2, rate, 256);
    reference.prepare();
    const auto clean = reference.run ({ voice });

    const auto quietPart = (int) voice.size();
    for (size_t c = 0; c < output.size(); ++c)
    {
        for (const float s : output[c])
            ASSERT_TRUE (std::isfinite (s));
        EXPECT_LT (velquist::test::peakOf (output[c].data(), quietPart), 1.0e-6f)
            << "the denormal voice stays inaudible";
        // Skip the first second of the normal voice, where the quiet part's reverb may differ.
        const double expected = rmsOver (clean[c], 48000, quietPart - 48000);
        const double measured = rmsOver (output[c], quietPart + 48000, quietPart - 48000);
        EXPECT_NEAR (velquist::test::toDb (measured / expected), 0.0, 0.5) << "channel " << c;
    }
}
