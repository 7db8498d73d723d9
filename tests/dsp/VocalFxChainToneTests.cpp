// Tone equalizer and the four character modes of the effects chain.

#include "dsp/FxChainTestRig.h"

#include <functional>
#include <gtest/gtest.h>

using namespace velquist;
using namespace velquist::test;

namespace
{
constexpr double rate = 48000.0;

/** Gain at frequencyHz of a chain whose settings have already been applied, measured over the
    second second of a two-second sine (whole cycles for integer frequencies). */
double sineGainDb (VocalFxChain& chain, double frequencyHz, float amplitude = 0.1f)
{
    Stereo signal (makeSine (frequencyHz, rate, 96000, amplitude));
    const Stereo input = signal;
    render (chain, signal);
    return gainDbAt (input.left, signal.left, 48000, 48000, frequencyHz, rate);
}

double sineGainDb (const FxSettings& s, double frequencyHz, float amplitude = 0.1f)
{
    auto chain = makeChain (s);
    return sineGainDb (*chain, frequencyHz, amplitude);
}
} // namespace

TEST (VocalFxChainTone, DeadZoneAroundTheCentreLeavesTheSignalUntouched)
{
    struct Case
    {
        float tone;
        bool untouched;
    };
    const Case cases[] = { { 0.0f, true },
                           { 0.01f, true },
                           { -0.01f, true },
                           { 0.0101f, false },
                           { -0.0101f, false } };

    for (const auto& c : cases)
    {
        FxSettings s;
        s.tone = c.tone;
        auto chain = makeChain (s);
        Stereo signal (makeNoise (9600, 0.5f, 11));
        const Stereo input = signal;
        render (*chain, signal);
        EXPECT_EQ (signal.left == input.left, c.untouched) << "tone " << c.tone;
    }
}

TEST (VocalFxChainTone, DarkEndShapesLowsPresenceAndAir)
{
    struct Case
    {
        double frequencyHz;
        double expectedDb;
        double tolerance;
    };
    const Case cases[] = {
        { 230.0, 3.5, 0.05 },    // the low peak
        { 1000.0, 0.0, 0.1 },    // between the bands
        { 3200.0, -2.2, 0.05 },  // presence cut, plus a little of the shelf
        { 16000.0, -4.4, 0.05 }, // nearly the whole -4.5 dB shelf
    };

    FxSettings s;
    s.tone = -1.0f;
    for (const auto& c : cases)
        EXPECT_NEAR (sineGainDb (s, c.frequencyHz), c.expectedDb, c.tolerance)
            << "tone -1 at " << c.frequencyHz << " Hz";
}

TEST (VocalFxChainTone, RedesignsOnlyForMovesBeyondOneHundredth)
{
    struct Probe
    {
        double frequencyHz;
        double at002, at0015; // gain of the designs for tone 0.02 and 0.015, dB
    };
    const Probe probes[] = {
        { 230.0, -0.040, -0.030 },
        { 3200.0, 0.0565, 0.0424 },
        { 20000.0, 0.110, 0.0825 }, // almost the full shelf
    };

    struct Path
    {
        const char* name;
        std::vector<float> tones; // setParameters calls, in order, with no audio between them
        bool designedAt002;
    };
    const Path paths[] = {
        { "straight from 0 to 0.02", { 0.0f, 0.02f }, true },
        // 0.005 and 0.01 stay within 0.01 of 0; 0.015 redesigns; 0.02 is within 0.01 of 0.015.
        { "steps of 0.005", { 0.0f, 0.005f, 0.01f, 0.015f, 0.02f }, false },
    };

    for (const auto& path : paths)
        for (const auto& probe : probes)
        {
            auto chain = makeChain ({});
            for (float t : path.tones)
            {
                FxSettings s;
                s.tone = t;
                applySettings (*chain, s);
            }
            const double expected = path.designedAt002 ? probe.at002 : probe.at0015;
            EXPECT_NEAR (sineGainDb (*chain, probe.frequencyHz), expected, 0.002)
                << path.name << ", at " << probe.frequencyHz << " Hz";
        }
}

TEST (VocalFxChainTone, MoveOfExactlyOneHundredthKeepsTheDesign)
{
    auto renderAfter = [] (std::vector<float> tones)
    {
        auto chain = makeChain ({});
        for (float t : tones)
        {
            FxSettings s;
            s.tone = t;
            applySettings (*chain, s);
        }
        Stereo signal (makeNoise (9600, 0.3f, 5));
        render (*chain, signal);
        return signal.left;
    };

    const auto designedAtHalf = renderAfter ({ 0.5f });
    EXPECT_EQ (renderAfter ({ 0.5f, 0.51f }), designedAtHalf) << "0.5 to 0.51 redesigned";
    EXPECT_EQ (renderAfter ({ 0.5f, 0.5101f }), renderAfter ({ 0.5101f }))
        << "0.5 to 0.5101 did not redesign";
    EXPECT_NE (renderAfter ({ 0.5101f }), designedAtHalf);
}

TEST (VocalFxChainCharacter, SmallSignalGainPerMode)
{
    // Small enough that every curve works at its small-signal slope.
    constexpr float amplitude = 0.001f;
    const double radioShaperDb = toDb (1.95);

    struct Case
    {
        VocalFxChain::Character character;
        double frequencyHz;
        double expectedDb;
        double tolerance;
    };
    const Case cases[] = {
        { VocalFxChain::Character::tubeWarmth, 1000.0, 0.0, 0.005 }, // unity slope, 28 Hz high-pass far below
        { VocalFxChain::Character::tape, 1000.0, toDb (1.48 / 1.42), 0.005 }, // +0.36 dB
        { VocalFxChain::Character::radio, 1000.0, radioShaperDb + 0.6,
          0.05 }, // band-limit lifts 1 kHz by 0.6 dB
        { VocalFxChain::Character::radio, 100.0, radioShaperDb - 25.6, 0.05 }, // band-limit: -25.6 dB
        { static_cast<VocalFxChain::Character> (7), 1000.0, radioShaperDb,
          0.005 }, // unknown modes shape like Radio but skip its band-limit
    };

    for (const auto& c : cases)
    {
        FxSettings s;
        s.character = c.character;
        EXPECT_NEAR (sineGainDb (s, c.frequencyHz, amplitude), c.expectedDb, c.tolerance)
            << "character " << (int) c.character << " at " << c.frequencyHz << " Hz";
    }
}

TEST (VocalFxChainCharacter, RadioShaperLevels)
{
    struct Case
    {
        float amplitude;
        float expectedPeak;
        float tolerance;
    };
    const Case cases[] = {
        { 0.01f, 0.021f, 0.0005f }, // 0.01 x 1.07 (band-limit) x 1.95
        { 1.0f, 0.65f, 0.01f },     // flattened against the 0.65 ceiling
    };

    for (const auto& c : cases)
    {
        FxSettings s;
        s.character = VocalFxChain::Character::radio;
        auto chain = makeChain (s);
        Stereo signal (makeSine (1000.0, rate, 96000, c.amplitude));
        render (*chain, signal);
        EXPECT_NEAR (peakOf (signal.left.data() + 48000, 48000), c.expectedPeak, c.tolerance)
            << "1 kHz at amplitude " << c.amplitude;
    }
}

TEST (VocalFxChainCharacter, LargeSignalHarmonicsFollowTheCurves)
{
    // Harmonics of the curve itself, from one period of shape (A sin) sampled finely.
    auto curveHarmonic = [] (auto shape, double amplitude, int harmonic)
    {
        constexpr int n = 4800;
        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double phase = 2.0 * pi * i / n;
            const double y = shape (amplitude * std::sin (phase));
            re += y * std::cos (harmonic * phase);
            im += y * std::sin (harmonic * phase);
        }
        return 2.0 * std::sqrt (re * re + im * im) / n;
    };
    auto tube = [] (double x) { return std::tanh (1.25 * (x + 0.14 * x * x)) / 1.25; };
    auto tape = [] (double x) { return std::tanh (1.48 * x) / 1.42; };
    auto radio = [] (double x) { return 0.65 * std::tanh (3.0 * x); };

    struct Case
    {
        VocalFxChain::Character character;
        std::function<double (double)> shape;
    };
    // Mode 7 takes the Radio curve without the Radio band-limit, so the curve shows undistorted.
    const Case cases[] = { { VocalFxChain::Character::tubeWarmth, tube },
                           { VocalFxChain::Character::tape, tape },
                           { static_cast<VocalFxChain::Character> (7), radio } };

    constexpr float amplitude = 0.5f;
    for (const auto& c : cases)
    {
        FxSettings s;
        s.character = c.character;
        auto chain = makeChain (s);
        Stereo signal (makeSine (1000.0, rate, 96000, amplitude));
        render (*chain, signal);

        for (int harmonic = 1; harmonic <= 3; ++harmonic)
        {
            const double measured = amplitudeAt (signal.left.data() + 48000, 48000, 1000.0 * harmonic, rate);
            EXPECT_NEAR (measured, curveHarmonic (c.shape, amplitude, harmonic), 1e-4)
                << "character " << (int) c.character << ", harmonic " << harmonic;
        }
    }
}

TEST (VocalFxChainCharacter, TubeWarmthRemovesItsOwnOffset)
{
    FxSettings s;
    s.character = VocalFxChain::Character::tubeWarmth;
    auto chain = makeChain (s);
    auto signal = constant (0.5f, 24000);
    render (*chain, signal);

    // The curve turns 0.5 into about 0.467; the 28 Hz high-pass lets the step through at first
    // and has taken it away a few tens of milliseconds later.
    EXPECT_GT (rmsOf (signal.left.data(), 96), 0.3) << "first 2 ms";
    EXPECT_LT (std::abs (signal.left[2400]), 0.002f) << "after 50 ms";
    EXPECT_LT (peakOf (signal.left.data() + 4800, 19200), 0.0001f) << "from 100 ms on";
}

// Hot input drives the curve past its turn at x = -3.57: the input's troughs must stay at the
// curve's negative extreme instead of folding back towards zero and turning positive.
TEST (VocalFxChainCharacter, TubeWarmthHoldsItsExtremeOnHotInput)
{
    // Output around the input's crests and troughs of a 200 Hz sine (240 samples a cycle),
    // once the 28 Hz high-pass has settled on the offset of the curve.
    struct Swing
    {
        double crest = 0.0, trough = 0.0;
    };
    const auto swingAt = [] (double levelDb)
    {
        FxSettings s;
        s.character = VocalFxChain::Character::tubeWarmth;
        auto chain = makeChain (s);
        Stereo signal (makeSine (200.0, rate, 48000, (float) juce::Decibels::decibelsToGain (levelDb)));
        render (*chain, signal);
        Swing swing;
        int count = 0;
        for (int i = 24000; i < signal.size(); ++i)
        {
            const int phase = i % 240; // crest at 60, trough at 180
            if (std::abs (phase - 60) <= 10)
                swing.crest += signal.left[(size_t) i];
            else if (std::abs (phase - 180) <= 10)
                swing.trough += signal.left[(size_t) i];
            count += std::abs (phase - 60) <= 10 ? 1 : 0;
        }
        swing.crest /= count;
        swing.trough /= count;
        return swing;
    };

    // The curve's extremes are about +0.8 and -0.78; the offset between them is filtered out.
    for (const double levelDb : { 12.0, 18.0, 24.0, 40.0 })
    {
        const Swing hot = swingAt (levelDb);
        const auto figures = juce::String (levelDb) + " dBFS: crest " + juce::String (hot.crest, 3) +
                             ", trough " + juce::String (hot.trough, 3);
        EXPECT_LT (hot.trough, -0.7) << figures;
        EXPECT_GT (hot.crest, 0.7) << figures;
        EXPECT_LE (std::max (hot.crest, -hot.trough), 0.99) << figures;
    }
}

namespace
{
/** Runs a 1 kHz burst in the first mode, then the given setParameters sequence with no audio
    between the calls, then silence; returns the silent part's output. */
std::vector<float> tailAfterSwitch (VocalFxChain::Character firstCharacter,
                                    std::vector<VocalFxChain::Character> laterCharacters)
{
    FxSettings s;
    s.character = firstCharacter;
    auto chain = makeChain (s);
    // 1001 samples end on a large sample, so the half-band filters hold a lot of signal.
    Stereo burst (makeSine (1000.0, rate, 1001, 0.5f));
    render (*chain, burst);

    for (const auto c : laterCharacters)
    {
        s.character = c;
        applySettings (*chain, s);
    }
    auto tail = silence (256);
    render (*chain, tail);
    return tail.left;
}
} // namespace

TEST (VocalFxChainCharacter, EveryChangeOfModeClearsTheOversampler)
{
    using C = VocalFxChain::Character;
    struct Case
    {
        C from;
        std::vector<C> to;
    };
    // The filters of each new mode have not run yet, so only the oversampler could carry the burst.
    const Case cases[] = {
        { C::tape, { C::tubeWarmth } },      { C::tubeWarmth, { C::radio } }, { C::radio, { C::tape } },
        { C::tape, { C::clean, C::radio } }, { C::tape, { C::clean } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (peakOf (tailAfterSwitch (c.from, c.to).data(), 256), 0.0f)
            << "mode " << (int) c.from << " to " << (int) c.to.back() << " left the burst in the oversampler";

    // The same mode again is not a change: the tail continues as if nothing had been called.
    const auto untouched = tailAfterSwitch (C::tape, {});
    EXPECT_GT (peakOf (untouched.data(), 256), 0.01f) << "the oversampler's delay should leave a tail";
    EXPECT_EQ (tailAfterSwitch (C::tape, { C::tape }), untouched);
}
