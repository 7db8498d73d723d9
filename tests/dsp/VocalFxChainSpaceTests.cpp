// Doubler, ping-pong delay and reverb of the effects chain.

#include "dsp/FxChainTestRig.h"

#include <complex>
#include <gtest/gtest.h>
#include <limits>

using namespace velquist;
using namespace velquist::test;

namespace
{
/** First index at or after `from` whose magnitude exceeds the threshold, or -1. */
int firstAbove (const std::vector<float>& x, int from, float threshold)
{
    for (int i = from; i < (int) x.size(); ++i)
        if (std::abs (x[(size_t) i]) > threshold)
            return i;
    return -1;
}

double sumOf (const std::vector<float>& x, int start, int count)
{
    double sum = 0.0;
    for (int i = start; i < start + count; ++i)
        sum += x[(size_t) i];
    return sum;
}

/** |X(f)| / |X(0)| of a stretch: how much of a low-passed pulse is left at f. */
double spectralRatio (const std::vector<float>& x, int start, int count, double frequencyHz,
                      double sampleRate)
{
    std::complex<double> atF = 0.0;
    for (int i = 0; i < count; ++i)
        atF += (double) x[(size_t) (start + i)] * std::polar (1.0, -2.0 * pi * frequencyHz * i / sampleRate);
    return std::abs (atF) / std::abs (sumOf (x, start, count));
}

/** A chain with the delay off whose echo time has had a second to glide to its target. */
std::unique_ptr<VocalFxChain> makeSettledDelay (FxSettings s, double sampleRate)
{
    const float amount = s.delay;
    s.delay = 0.0f;
    auto chain = makeChain (s, sampleRate);
    auto settle = silence ((int) sampleRate);
    render (*chain, settle);
    s.delay = amount;
    applySettings (*chain, s);
    return chain;
}

constexpr float impulseHeight = 0.9f; // below the limiter's knee
} // namespace

TEST (VocalFxChainDelay, ImpulseEchoesPingPongAndDarken)
{
    FxSettings s;
    s.delay = 1.0f;
    s.delayDivision = VocalFxChain::DelayDivision::quarter;
    s.bpm = 120.0;
    auto chain = makeSettledDelay (s, 48000.0);

    auto signal = silence (80000);
    signal.left[0] = impulseHeight;
    render (*chain, signal);

    const int period = 24000;
    EXPECT_LT (peakOf (signal.left.data() + 1, period - 1), 1e-9f) << "left before the first echo";
    EXPECT_LT (peakOf (signal.right.data(), 2 * period - 1), 1e-9f) << "right before the second echo";

    struct Echo
    {
        const std::vector<float>& channel;
        const char* name;
        int hops;
    };
    const Echo echoes[] = { { signal.left, "left", 1 },
                            { signal.right, "right", 2 },
                            { signal.left, "left", 3 } };

    // Mono sum in at 0.5, out at 0.45, 0.34 per further hop; the pulse keeps its area (the
    // low-pass has unity gain at DC) but loses a low-pass worth of highs on every hop.
    const double firstRatio = spectralRatio (signal.left, period, 4800, 8000.0, 48000.0);
    EXPECT_LT (firstRatio, 0.2) << "8 kHz left in the first echo";
    for (const auto& e : echoes)
    {
        const int start = e.hops * period;
        const double expectedArea = impulseHeight * 0.45 * 0.5 * std::pow (0.34, e.hops - 1);
        EXPECT_EQ (firstAbove (e.channel, start - 100, 1e-6f), start)
            << e.name << " echo " << e.hops << " onset";
        EXPECT_NEAR (sumOf (e.channel, start, 4800), expectedArea, expectedArea * 1e-3)
            << e.name << " echo " << e.hops << " area";
        EXPECT_NEAR (spectralRatio (e.channel, start, 4800, 8000.0, 48000.0), std::pow (firstRatio, e.hops),
                     0.01 * std::pow (firstRatio, e.hops))
            << e.name << " echo " << e.hops << ": one low-pass per hop";
    }
    EXPECT_LT (std::abs (sumOf (signal.right, period, 4800)), 1e-9) << "nothing on the right after one hop";
    EXPECT_LT (std::abs (sumOf (signal.left, 2 * period, 4800)), 1e-6)
        << "nothing on the left after two hops";
}

TEST (VocalFxChainDelay, EchoTimeFollowsTempoDivisionAndRate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double sampleRate;
        double bpm;
        VocalFxChain::DelayDivision division;
        int expectedOnset; // samples; a fractional echo time starts at its floor
    };
    const Case cases[] = {
        { 48000.0, 120.0, VocalFxChain::DelayDivision::quarter, 24000 },
        { 48000.0, 120.0, VocalFxChain::DelayDivision::eighth, 12000 },
        { 48000.0, 120.0, VocalFxChain::DelayDivision::sixteenth, 6000 },
        { 44100.0, 100.0, VocalFxChain::DelayDivision::dottedEighth, 19845 }, // 0.6 x 0.75 x 44100
        { 48000.0, 120.0, static_cast<VocalFxChain::DelayDivision> (7),
          12000 },                                                      // unknown divisions are eighths
        { 48000.0, 39.9, VocalFxChain::DelayDivision::quarter, 24000 }, // out of range: 120 BPM
        { 48000.0, 300.1, VocalFxChain::DelayDivision::quarter, 24000 },
        { 48000.0, nan, VocalFxChain::DelayDivision::quarter, 24000 },
        { 48000.0, 40.0, VocalFxChain::DelayDivision::quarter, 72000 }, // the range ends are used as they are
        { 48000.0, 300.0, VocalFxChain::DelayDivision::sixteenth, 2400 },
        // The longest echo fits the line at every rate: 110250 samples at 44.1 kHz, 20003 at 8001 Hz.
        { 44100.0, 40.0, VocalFxChain::DelayDivision::quarter, 66150 },
        { 8001.0, 40.0, VocalFxChain::DelayDivision::quarter, 12001 }, // 12001.5
    };

    for (const auto& c : cases)
    {
        FxSettings s;
        s.delay = 1.0f;
        s.delayDivision = c.division;
        s.bpm = c.bpm;
        auto chain = makeSettledDelay (s, c.sampleRate);

        auto signal = silence (c.expectedOnset + 200);
        signal.left[0] = impulseHeight;
        render (*chain, signal);
        EXPECT_EQ (firstAbove (signal.left, 1, 1e-5f), c.expectedOnset)
            << c.sampleRate << " Hz, " << c.bpm << " BPM, division " << (int) c.division;
    }
}

TEST (VocalFxChainDelay, TempoChangeGlidesWithA50MsTimeConstant)
{
    constexpr double rate = 48000.0;
    FxSettings s;
    s.delay = 1.0f;
    s.bpm = 120.0;
    auto chain = makeSettledDelay (s, rate);

    // A slow ramp on the left: the first echo is 0.225 x (low-passed ramp) read at n - d(n), so
    // its value tells where the line is read. The low-pass only adds a constant lag.
    constexpr float slope = 1e-5f;
    constexpr int change = 48000;
    constexpr int length = change + 9600;
    Stereo signal (std::vector<float> ((size_t) length), std::vector<float> ((size_t) length, 0.0f));
    for (int i = 0; i < length; ++i)
        signal.left[(size_t) i] = slope * (float) i;
    const Stereo input = signal;

    for (int start = 0; start < length; start += 480)
    {
        if (start == change)
        {
            s.bpm = 60.0;
            applySettings (*chain, s);
        }
        chain->process (signal.left.data() + start, signal.right.data() + start, 480);
    }

    auto readPosition = [&] (int n)
    {
        const double echo = (double) signal.left[(size_t) n] - (double) input.left[(size_t) n];
        return echo / (0.225 * slope);
    };
    const double lag = (change - 1 - 24000) - readPosition (change - 1);
    auto echoTimeAt = [&] (int n) { return n - lag - readPosition (n); };

    EXPECT_NEAR (echoTimeAt (change - 1), 24000.0, 1e-9);
    for (double ms : { 25.0, 50.0, 100.0, 200.0 })
    {
        const int k = (int) (ms * 48.0);
        const double expected = 48000.0 - 24000.0 * std::exp (-ms / 50.0);
        EXPECT_NEAR (echoTimeAt (change + k - 1), expected, 0.5)
            << ms << " ms after the change from 120 to 60 BPM";
    }
}

TEST (VocalFxChainDelay, SwitchedOnAgainItEchoesNothingOfBeforeItWasOff)
{
    // The longest echo (a quarter at 40 BPM, 1.5 s) reads furthest back into the lines.
    constexpr double rate = 48000.0;
    for (const double secondsOff : { 2.0, 3.0, 6.0 }) // shorter than the lines, longer, much longer
    {
        FxSettings s;
        s.delay = 1.0f;
        s.bpm = 40.0;
        auto chain = makeSettledDelay (s, rate);
        const auto noise = makeNoise (96000, 0.5f, 11);
        Stereo heard (noise, noise);
        render (*chain, heard);

        s.delay = 0.0f;
        applySettings (*chain, s);
        auto off = silence ((int) (secondsOff * rate));
        render (*chain, off);

        s.delay = 1.0f;
        applySettings (*chain, s);
        auto after = silence (3 * (int) rate);
        render (*chain, after);
        EXPECT_EQ (peakOf (after.left.data(), after.size()), 0.0f) << secondsOff << " s off, left";
        EXPECT_EQ (peakOf (after.right.data(), after.size()), 0.0f) << secondsOff << " s off, right";
    }
}

TEST (VocalFxChainDoubler, ConstantInputSettlesAtOnePointFourEightTimesHalf)
{
    FxSettings s;
    s.doubler = 1.0f;
    auto chain = makeChain (s);
    auto signal = constant (0.5f, 9600);
    render (*chain, signal);

    // 0.5 + 0.48 x 0.5 once both taps (at most 19.2 ms) read filled line.
    for (int i = 1000; i < signal.size(); ++i)
    {
        ASSERT_NEAR (signal.left[(size_t) i], 0.74f, 1e-5f) << "left at " << i;
        ASSERT_NEAR (signal.right[(size_t) i], 0.74f, 1e-5f) << "right at " << i;
    }
}

TEST (VocalFxChainDoubler, EachSideHearsTheOtherSidesVoice)
{
    struct Case
    {
        bool impulseOnLeft;
        double tapMs; // the tap that reads the impulse's line, 2.2 ms either way
    };
    const Case cases[] = { { true, 11.0 }, { false, 17.0 } };

    for (const auto& c : cases)
    {
        FxSettings s;
        s.doubler = 1.0f;
        auto chain = makeChain (s);
        auto signal = silence (4800);
        (c.impulseOnLeft ? signal.left : signal.right)[0] = 0.5f;
        render (*chain, signal);

        const auto& same = c.impulseOnLeft ? signal.left : signal.right;
        const auto& other = c.impulseOnLeft ? signal.right : signal.left;
        const char* side = c.impulseOnLeft ? "left" : "right";

        EXPECT_EQ (firstAbove (same, 1, 0.0f), -1)
            << "impulse on the " << side << " came back on its own side";
        const double area = sumOf (other, 0, 4800);
        EXPECT_NEAR (area, 0.48 * 0.5, 0.005) << "voice from the " << side;
        double centroid = 0.0;
        for (int i = 0; i < 4800; ++i)
            centroid += i * (double) other[(size_t) i];
        centroid /= area;
        EXPECT_GE (centroid, (c.tapMs - 2.2) * 48.0) << "voice from the " << side;
        EXPECT_LE (centroid, (c.tapMs + 2.2) * 48.0 + 1.0) << "voice from the " << side;
    }
}

namespace
{
/** The first sample after the dry impulse at which a reverb-only chain answers. */
int reverbOnset (double sampleRate)
{
    FxSettings s;
    s.reverb = 1.0f;
    auto chain = makeChain (s, sampleRate);
    auto signal = silence (8000);
    signal.left[0] = signal.right[0] = 0.5f;
    render (*chain, signal);
    return firstAbove (signal.left, 1, 0.0f);
}

/** The same for the bare framework reverb, set up as the chain sets it up. */
int bareReverbOnset (double sampleRate)
{
    juce::Reverb reverb;
    reverb.setSampleRate (sampleRate);
    juce::Reverb::Parameters p;
    p.roomSize = 0.62f;
    p.damping = 0.42f;
    p.wetLevel = 1.0f;
    p.dryLevel = 0.0f;
    p.width = 1.0f;
    reverb.setParameters (p);
    auto warmUp = silence ((int) sampleRate); // lets the framework's parameter smoothing settle
    reverb.processStereo (warmUp.left.data(), warmUp.right.data(), warmUp.size());
    reverb.reset();
    auto signal = silence (8000);
    signal.left[0] = signal.right[0] = 0.5f;
    reverb.processStereo (signal.left.data(), signal.right.data(), signal.size());
    return firstAbove (signal.left, 0, 0.0f);
}
} // namespace

TEST (VocalFxChainReverb, PreDelayIsTwentyMilliseconds)
{
    struct Case
    {
        double sampleRate;
        double effectiveRate;
        int expectedPreDelay;
    };
    const Case cases[] = {
        { 48000.0, 48000.0, 960 },
        { 44100.0, 44100.0, 882 },
        { 8000.0, 8000.0, 160 },
        // Rates outside the served range run as 48 kHz.
        { 7999.0, 48000.0, 960 },
        { 1.3e6, 48000.0, 960 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (reverbOnset (c.sampleRate) - bareReverbOnset (c.effectiveRate), c.expectedPreDelay)
            << c.sampleRate << " Hz";
}

TEST (VocalFxChainReverb, OffAtFiveThousandthsWhileTheSendKeepsRunning)
{
    auto renderWithReverb = [] (float amount)
    {
        FxSettings s;
        s.reverb = amount;
        auto chain = makeChain (s);
        // Quiet enough that the linked limiter never acts on either side.
        Stereo signal (makeSine (1000.0, 48000.0, 9600, 0.25f));
        render (*chain, signal);
        return signal.left;
    };
    const auto dry = renderWithReverb (0.0f);
    EXPECT_EQ (renderWithReverb (0.005f), dry) << "reverb 0.005 added something";
    EXPECT_NE (renderWithReverb (0.0051f), dry) << "reverb 0.0051 added nothing";

    // The wet part scales with the amount (0.55 x amount).
    const auto full = renderWithReverb (1.0f);
    const auto half = renderWithReverb (0.5f);
    for (size_t i = 0; i < dry.size(); ++i)
        ASSERT_NEAR (full[i] - dry[i], 2.0f * (half[i] - dry[i]), 1e-5f) << "wet part at " << i;

    // A burst that ends while the reverb is off is still in the pre-delay when it comes on.
    FxSettings s;
    s.reverb = 0.005f;
    auto chain = makeChain (s);
    Stereo burst (makeSine (1000.0, 48000.0, 4800, 0.5f));
    render (*chain, burst);
    s.reverb = 1.0f;
    applySettings (*chain, s);
    auto after = silence (9600);
    render (*chain, after);
    EXPECT_GT (rmsOf (after.left.data(), after.size()), 1e-3) << "no reverb of the burst after switching on";
}

TEST (VocalFxChainReverb, SwitchingOnAddsNothingBeforeTheFirstReflection)
{
    // Started late, the reverb's return must still be wet only: its combs are empty, so for the
    // shortest comb delay (1214 samples at 48 kHz) it adds exactly nothing.
    auto renderSwitchingOn = [] (float later)
    {
        FxSettings s;
        auto chain = makeChain (s);
        Stereo before (makeSine (1000.0, 48000.0, 9600, 0.25f));
        render (*chain, before);
        s.reverb = later;
        applySettings (*chain, s);
        Stereo after (makeSine (1000.0, 48000.0, 1200, 0.25f));
        render (*chain, after);
        return after.left;
    };
    EXPECT_EQ (renderSwitchingOn (1.0f), renderSwitchingOn (0.0f));
}
