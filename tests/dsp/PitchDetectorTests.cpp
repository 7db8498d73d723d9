#include "VoiceSynth.h"
#include "dsp/PitchDetector.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>

namespace
{
using velquist::PitchDetector;
namespace test = velquist::test;

struct Analysis
{
    int sample = 0; ///< index of the sample whose pushSample returned true
    bool voiced = false;
    float frequencyHz = 0.0f;
    float periodSamples = 0.0f;
};

std::vector<Analysis> run (PitchDetector& detector, const std::vector<float>& signal)
{
    std::vector<Analysis> analyses;
    for (size_t i = 0; i < signal.size(); ++i)
        if (detector.pushSample (signal[i]))
            analyses.push_back ({ (int) i, detector.voiced, detector.frequencyHz, detector.periodSamples });
    return analyses;
}

std::vector<float> concatenate (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

double centsBetween (double hz, double referenceHz)
{
    return 1200.0 * std::log2 (hz / referenceHz);
}

TEST (PitchDetector, AnalysesOnFrameLengthThenEveryHop)
{
    struct Case
    {
        double sampleRate;
        int frameLength;
        int hop;
    };
    for (const auto c : { Case{ 48000.0, 2048, 128 }, Case{ 96000.0, 4096, 256 }, Case{ 44100.0, 2048, 128 },
                          Case{ 0.0, 2048, 128 }, Case{ 8000.0, 2048, 128 }, Case{ 176400.0, 8192, 512 },
                          Case{ 192000.0, 8192, 512 }, Case{ 1.0e12, 2048, 128 } })
    {
        PitchDetector detector;
        detector.prepare (c.sampleRate);
        EXPECT_EQ (detector.getHopSize(), c.hop) << "rate " << c.sampleRate;

        // Twice, to see that reset starts the count again.
        for (int pass = 0; pass < 2; ++pass)
        {
            const auto analyses = run (detector, test::makeSine (220.0, 48000.0, c.frameLength + 5 * c.hop));
            ASSERT_EQ (analyses.size(), 6u) << "rate " << c.sampleRate;
            for (size_t k = 0; k < analyses.size(); ++k)
                EXPECT_EQ (analyses[k].sample, c.frameLength - 1 + (int) k * c.hop)
                    << "rate " << c.sampleRate << ", analysis " << k;
            detector.reset();
        }
    }
}

// Frames overlap, and the analysis reuses what it worked out for earlier hops: after a reset
// or a new rate, nothing from before may reach an estimate. A used detector must then give
// exactly what a fresh one gives, from the first analysis on.
TEST (PitchDetector, ResetAndNewRateLeaveNothingOfEarlierFrames)
{
    struct Case
    {
        double earlierRate;
        double rate;
        bool prepareAgain; ///< prepare at the rate (else reset)
    };
    for (const auto c :
         { Case{ 48000.0, 48000.0, false }, Case{ 96000.0, 96000.0, false }, Case{ 96000.0, 48000.0, true },
           Case{ 48000.0, 96000.0, true }, Case{ 44100.0, 48000.0, true } })
    {
        PitchDetector fresh, used;
        fresh.prepare (c.rate);
        used.prepare (c.earlierRate);
        // A different pitch before the switch, stopped in the middle of a hop.
        run (used, test::makeSine (147.0, c.earlierRate, (int) (0.3 * c.earlierRate) + 37));
        if (c.prepareAgain)
            used.prepare (c.rate);
        else
            used.reset();

        const auto signal = test::makeSine (262.0, c.rate, (int) (0.2 * c.rate));
        const auto expected = run (fresh, signal);
        const auto got = run (used, signal);
        ASSERT_EQ (got.size(), expected.size()) << "rate " << c.rate;
        ASSERT_FALSE (expected.empty());
        for (size_t k = 0; k < got.size(); ++k)
        {
            EXPECT_EQ (got[k].voiced, expected[k].voiced) << "rate " << c.rate << ", analysis " << k;
            EXPECT_EQ (got[k].periodSamples, expected[k].periodSamples)
                << "rate " << c.rate << ", analysis " << k;
        }
    }
}

// Steady sines from a fresh detector: every analysis once the prefilters have settled must
// agree with the expected outcome.
TEST (PitchDetector, SineCasesAtBothFrameSizes)
{
    struct Case
    {
        double sampleRate;
        double sineHz;
        bool voiced;
        double reportedHz;    // when voiced
        double periodSamples; // when voiced and > 0: the refined lag to expect
        double periodTolerance;
    };
    const Case cases[] = {
        // 48000 / 220 = 218.18: the parabola must give the fraction, not the integer lag.
        { 48000.0, 220.0, true, 220.0, 218.1818, 0.05 },
        // Best lag 43 is the shortest lag, not refined, and 1116.3 Hz is out of range.
        { 48000.0, 1110.0, false, 0.0, 0.0, 0.0 },
        { 48000.0, 1095.0, true, 1095.0, 48000.0 / 1095.0, 0.05 },
        // The period, 32, lies below the shortest lag: the double period is the first dip.
        { 48000.0, 1500.0, true, 750.0, 64.0, 0.05 },
        // Period 960 lies beyond the longest lag (800): no clear dip.
        { 48000.0, 50.0, false, 0.0, 0.0, 0.0 },
        // Period 827.6: the difference still falls at the longest lag, which is not refined.
        { 48000.0, 58.0, true, 60.0, 800.0, 0.0 },
        { 96000.0, 220.0, true, 220.0, 436.3636, 0.05 },
        // Lag range 87 .. 1600 at 96 kHz.
        { 96000.0, 1110.0, false, 0.0, 0.0, 0.0 },
        { 96000.0, 1095.0, true, 1095.0, 96000.0 / 1095.0, 0.05 },
        { 96000.0, 58.0, true, 60.0, 1600.0, 0.0 },
        // The 60 Hz floor at the highest rates (lag range 174 .. 3200 at 192 kHz); the parabola
        // is a little coarser on lags of thousands of samples (1 sample of 3147 is 0.55 cents).
        { 192000.0, 80.0, true, 80.0, 2400.0, 0.3 },
        { 192000.0, 61.0, true, 61.0, 192000.0 / 61.0, 1.0 },
        { 176400.0, 85.0, true, 85.0, 176400.0 / 85.0, 0.3 },
        { 176400.0, 1095.0, true, 1095.0, 176400.0 / 1095.0, 0.05 },
        // ... and at 8000 Hz, served at its own rate (lag range 8 .. 134).
        { 8000.0, 220.0, true, 220.0, 8000.0 / 220.0, 0.05 },
        { 8000.0, 62.0, true, 62.0, 8000.0 / 62.0, 0.05 },
    };

    for (const auto& c : cases)
    {
        PitchDetector detector;
        detector.prepare (c.sampleRate);
        const int frameLength = detector.getHopSize() * 16;
        const auto analyses = run (detector, test::makeSine (c.sineHz, c.sampleRate, 4 * frameLength));
        ASSERT_FALSE (analyses.empty());

        int checked = 0;
        for (const auto& a : analyses)
        {
            if (a.sample < 2 * frameLength)
                continue;
            ++checked;
            ASSERT_EQ (a.voiced, c.voiced) << c.sineHz << " Hz at " << c.sampleRate << ", sample " << a.sample
                                           << ": reported " << a.frequencyHz << " Hz";
            if (!c.voiced)
                continue;
            EXPECT_NEAR (centsBetween (a.frequencyHz, c.reportedHz), 0.0, 1.0)
                << c.sineHz << " Hz at " << c.sampleRate << ": reported " << a.frequencyHz << " Hz";
            EXPECT_NEAR (a.periodSamples, c.periodSamples, c.periodTolerance + 1e-3)
                << c.sineHz << " Hz at " << c.sampleRate;
        }
        EXPECT_GT (checked, 10);
    }
}

TEST (PitchDetector, NoiseAndSilenceAreUnvoiced)
{
    PitchDetector detector;
    detector.prepare (48000.0);

    for (const auto& a : run (detector, test::makeNoise (48000, 0.5f, 7)))
        ASSERT_FALSE (a.voiced) << "white noise voiced at sample " << a.sample << ", " << a.frequencyHz
                                << " Hz";

    detector.reset();
    for (const auto& a : run (detector, std::vector<float> (8192, 0.0f)))
        ASSERT_FALSE (a.voiced) << "silence voiced at sample " << a.sample;
}

// A 250 Hz tone made of two neighbouring harmonics, with 30 % of its power in noise of the same
// band: the dip at the period is still clear enough (about 0.2 to 0.35), but when the band is
// high the zero crossings run faster than any sung pitch makes them, and the frame is vetoed.
TEST (PitchDetector, NoiseVetoRejectsNoisyHighBandFrames)
{
    struct Case
    {
        int lowerHarmonic;
        double noiseCentreHz;
        bool voiced;
    };
    for (const auto c : { Case{ 11, 2875.0, false }, Case{ 2, 625.0, true } })
    {
        const double rate = 48000.0;
        const auto tone = test::makeSine (250.0 * c.lowerHarmonic, rate, 48000, 0.3f);
        const auto nextHarmonic = test::makeSine (250.0 * (c.lowerHarmonic + 1), rate, 48000, 0.3f);

        juce::dsp::IIR::Filter<float> band (
            juce::dsp::IIR::Coefficients<float>::makeBandPass (rate, (float) c.noiseCentreHz, 2.0f));
        auto noise = test::makeNoise (48000, 1.0f, 11);
        for (auto& s : noise)
            s = band.processSample (s);
        const double toneRms = 0.3;                              // two sines of 0.3
        const double noiseRms = toneRms * std::sqrt (0.3 / 0.7); // 30 % of the power
        const auto noiseGain = (float) (noiseRms / test::rmsOf (noise.data(), (int) noise.size()));

        std::vector<float> signal (tone.size());
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = tone[i] + nextHarmonic[i] + noiseGain * noise[i];

        PitchDetector detector;
        detector.prepare (rate);
        int voiced = 0, analyses = 0;
        for (const auto& a : run (detector, signal))
        {
            ++analyses;
            voiced += a.voiced ? 1 : 0;
        }
        // Frames whose dip happens to be deeper than the veto's clarity limit may pass.
        const int limit = c.voiced ? analyses * 9 / 10 : analyses / 7;
        if (c.voiced)
            EXPECT_GT (voiced, limit)
                << "harmonics " << c.lowerHarmonic << ": " << voiced << " of " << analyses;
        else
            EXPECT_LT (voiced, limit)
                << "harmonics " << c.lowerHarmonic << ": " << voiced << " of " << analyses;
    }
}

TEST (PitchDetector, LevelGateFollowsThreshold)
{
    // 220 Hz at an RMS of -60 dBFS: under a -56 dB gate, over a -64 dB one.
    const float amplitude = (float) (std::sqrt (2.0) * 0.001);
    const auto quiet = test::makeSine (220.0, 48000.0, 8192, amplitude);

    struct Case
    {
        float gateDb;
        bool voiced;
    };
    for (const auto c : { Case{ -56.0f, false }, Case{ -64.0f, true }, Case{ -80.0f, true } })
    {
        PitchDetector detector;
        detector.prepare (48000.0);
        detector.gateThresholdDb = c.gateDb;
        const auto analyses = run (detector, quiet);
        EXPECT_EQ (analyses.back().voiced, c.voiced)
            << "-60 dBFS sine with the gate at " << c.gateDb << " dB";
    }
}

/** 200 Hz fundamental plus its second harmonic, whose share grows linearly from fromShare to
    toShare over the signal. With a strong second harmonic the first dip under the threshold is
    the half period: the octave error the guard is there for. */
std::vector<float> twoHarmonics (double rate, int numSamples, float fromShare, float toShare)
{
    std::vector<float> out ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const float share = fromShare + (toShare - fromShare) * (float) i / (float) numSamples;
        const double phase = 2.0 * test::pi * 200.0 * i / rate;
        out[(size_t) i] =
            0.6f * ((1.0f - share) * (float) std::sin (phase) + share * (float) std::sin (2.0 * phase));
    }
    return out;
}

TEST (PitchDetector, OctaveGuardPrefersGoodMinimumNearPreviousPeriod)
{
    const double rate = 48000.0;
    const auto pure200 = test::makeSine (200.0, rate, 9600);
    const auto pure400 = test::makeSine (400.0, rate, 9600);
    const auto strongHarmonic = twoHarmonics (rate, 9600, 0.84f, 0.84f);

    struct Case
    {
        const char* name;
        std::vector<float> signal;
        double expectedHz;
    };
    const Case cases[] = {
        // Without a previous period the half-period dip wins: reported an octave up.
        { "strong second harmonic alone", strongHarmonic, 400.0 },
        // Once 240 samples are established, their deep dip replaces the half period.
        { "second harmonic growing", concatenate (twoHarmonics (rate, 24000, 0.0f, 0.84f), strongHarmonic),
          200.0 },
        // Real leaps leave no good dip at the old period and are followed.
        { "200 Hz then 400 Hz", concatenate (pure200, pure400), 400.0 },
        { "400 Hz then 200 Hz", concatenate (pure400, pure200), 200.0 },
    };

    for (const auto& c : cases)
    {
        PitchDetector detector;
        detector.prepare (rate);
        const auto analyses = run (detector, c.signal);
        const auto& last = analyses.back();
        ASSERT_TRUE (last.voiced) << c.name;
        // Only the octave matters here: the half-period dip of a two-harmonic tone is skewed.
        EXPECT_NEAR (centsBetween (last.frequencyHz, c.expectedHz), 0.0, 10.0)
            << c.name << ": reported " << last.frequencyHz << " Hz";
    }
}

// The gate is closed for a number of analyses while the tone goes on unchanged: up to eight
// silent analyses keep the previous period for the guard, a ninth forgets it.
TEST (PitchDetector, SilentAnalysesForgetPreviousPeriodAfterEight)
{
    const double rate = 48000.0;
    const auto signal =
        concatenate (twoHarmonics (rate, 24000, 0.0f, 0.84f), twoHarmonics (rate, 9600, 0.84f, 0.84f));

    struct Case
    {
        int silentAnalyses;
        double expectedHz;
    };
    for (const auto c : { Case{ 8, 200.0 }, Case{ 9, 400.0 } })
    {
        PitchDetector detector;
        detector.prepare (rate);
        int analysesAfterGap = 0;
        for (size_t i = 0; i < signal.size(); ++i)
        {
            detector.gateThresholdDb = (i >= 24000 && analysesAfterGap < c.silentAnalyses) ? 0.0f : -56.0f;
            if (detector.pushSample (signal[i]) && i >= 24000)
                ++analysesAfterGap;
        }
        ASSERT_TRUE (detector.voiced);
        EXPECT_NEAR (centsBetween (detector.frequencyHz, c.expectedHz), 0.0, 10.0)
            << c.silentAnalyses << " silent analyses: reported " << detector.frequencyHz << " Hz";
    }
}

TEST (PitchDetector, OctaveGuardIgnoresModerateJumps)
{
    // A fifth (ratio 1.5) is a plain note change and is followed at once.
    PitchDetector detector;
    detector.prepare (48000.0);
    const auto analyses = run (
        detector, concatenate (test::makeSine (200.0, 48000.0, 9600), test::makeSine (300.0, 48000.0, 9600)));
    EXPECT_NEAR (centsBetween (analyses.back().frequencyHz, 300.0), 0.0, 1.0)
        << "reported " << analyses.back().frequencyHz << " Hz";
}

// A sung note leaping an octave within 5 ms: the dip at the old period stays good after a leap
// up (twice the new period is a period too), so the guard must give way to a clear new lag
// after a short confirmation rather than hold the old octave for the rest of the note.
TEST (PitchDetector, OctaveLeapsOfSungVowelsAreFollowed)
{
    using Vowel = velquist::VoiceSynth::Vowel;
    const double rate = 48000.0;
    const int before = (int) (0.5 * rate), after = (int) (0.5 * rate), ramp = (int) (0.005 * rate);
    // The window (21 ms) has to fill with the new note, then the confirmation (12 ms) runs.
    const int settled = (int) (0.045 * rate);
    const auto midiHz = [] (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); };

    int cases = 0;
    for (const auto vowel : { Vowel::A, Vowel::E, Vowel::I, Vowel::O, Vowel::U })
        for (const int low : { 45, 50, 55, 58, 62, 65, 69, 72 })
            for (const bool up : { true, false })
            {
                const double fromHz = midiHz (up ? low : low + 12), toHz = midiHz (up ? low + 12 : low);
                std::vector<float> f0 ((size_t) (before + after)), amplitude (f0.size(), 0.1f);
                for (int i = 0; i < before + after; ++i)
                {
                    const double x = juce::jlimit (0.0, 1.0, (double) (i - before) / ramp);
                    f0[(size_t) i] = (float) (fromHz * std::pow (toHz / fromHz, x));
                }
                velquist::VoiceSynth synth (rate, (std::uint32_t) (low + (up ? 0 : 100)));
                const auto audio = synth.render (f0, amplitude, vowel);

                PitchDetector detector;
                detector.prepare (rate);
                int wrong = 0, lastWrongSample = -1, voicedAfter = 0;
                for (const auto& a : run (detector, audio))
                {
                    if (a.sample < before + settled || !a.voiced)
                        continue;
                    ++voicedAfter;
                    if (std::abs (centsBetween (a.frequencyHz, toHz)) > 600.0)
                    {
                        ++wrong;
                        lastWrongSample = a.sample;
                    }
                }
                const auto name = juce::String ("vowel ") + juce::String ((int) vowel) +
                                  (up ? ", up from " : ", down to ") + juce::String (low);
                EXPECT_GT (voicedAfter, 150) << name;
                EXPECT_EQ (wrong, 0) << name << ": " << wrong << " analyses an octave off, the last "
                                     << (lastWrongSample - before) * 1000.0 / rate << " ms after the leap";
                ++cases;
            }
    EXPECT_EQ (cases, 80);
}

// Two voices in unison a few cents apart (a double, a small choir): where their fundamentals
// beat to nothing the mix holds mostly even harmonics for tens of milliseconds, and the lag an
// octave up comes close to the period's. That is no leap: no analysis may take the octave.
TEST (PitchDetector, UnisonVoicesWhoseFundamentalsBeatAwayKeepTheirOctave)
{
    using Vowel = velquist::VoiceSynth::Vowel;
    const double rate = 48000.0;
    const struct
    {
        double hz, detuneCents;
        Vowel vowel;
    } cases[] = { { 261.6, 12.0, Vowel::A }, { 261.6, 8.0, Vowel::O },  { 196.0, 15.0, Vowel::A },
                  { 329.6, 10.0, Vowel::E }, { 130.8, 20.0, Vowel::U }, { 220.0, 14.0, Vowel::O } };
    for (const auto& c : cases)
    {
        // Long enough for the fundamentals to cancel once (at half the beat period).
        const double beatHz = c.hz * (std::pow (2.0, c.detuneCents / 1200.0) - 1.0);
        const auto length = (size_t) ((0.3 + 0.75 / beatHz) * rate);
        std::vector<float> mix (length, 0.0f);
        for (const double cents : { 0.0, c.detuneCents })
        {
            const std::vector<float> f0 (length, (float) (c.hz * std::pow (2.0, cents / 1200.0)));
            velquist::VoiceSynth synth (rate, cents == 0.0 ? 7u : 8u);
            const auto voice = synth.render (f0, std::vector<float> (length, 0.1f), c.vowel, 0.01f);
            for (size_t i = 0; i < length; ++i)
                mix[i] += voice[i];
        }
        PitchDetector detector;
        detector.prepare (rate);
        int octaveUp = 0, voiced = 0;
        for (const auto& a : run (detector, mix))
        {
            if (a.sample < (int) (0.1 * rate) || !a.voiced)
                continue;
            ++voiced;
            octaveUp += centsBetween (a.frequencyHz, c.hz) > 600.0 ? 1 : 0;
        }
        EXPECT_GT (voiced, (int) (0.8 * (double) (length - (size_t) (0.1 * rate)) / 128.0))
            << c.hz << " Hz, " << c.detuneCents << " cents apart";
        EXPECT_EQ (octaveUp, 0) << c.hz << " Hz, " << c.detuneCents << " cents apart: " << octaveUp
                                << " analyses an octave up";
    }
}

// Note onsets, from silence and 15 ms after a note an octave above (whose period the guard
// still holds): once the window is full of the new note, no analysis may be an octave off.
TEST (PitchDetector, SungOnsetsFindTheirOctave)
{
    using Vowel = velquist::VoiceSynth::Vowel;
    const double rate = 48000.0;
    const int previousLength = (int) (0.3 * rate), gap = (int) (0.015 * rate),
              noteLength = (int) (0.4 * rate);
    const int start = previousLength + gap;
    const int settled = start + (int) (0.03 * rate);
    const auto midiHz = [] (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); };

    for (const auto vowel : { Vowel::A, Vowel::E, Vowel::I, Vowel::O, Vowel::U })
        for (const int note : { 45, 52, 57, 61, 64, 68, 71, 76 })
            for (const bool afterOctaveAbove : { false, true })
            {
                std::vector<float> f0 ((size_t) (start + noteLength), 0.0f), amplitude (f0.size(), 0.0f);
                for (int i = 0; i < previousLength && afterOctaveAbove; ++i)
                {
                    f0[(size_t) i] = (float) midiHz (note + 12);
                    amplitude[(size_t) i] =
                        0.1f *
                        (float) std::min ({ 1.0, i / (0.02 * rate), (previousLength - i) / (0.02 * rate) });
                }
                for (int i = 0; i < noteLength; ++i)
                {
                    f0[(size_t) (start + i)] = (float) midiHz (note);
                    amplitude[(size_t) (start + i)] = 0.1f * (float) std::min (1.0, i / (0.02 * rate));
                }
                velquist::VoiceSynth synth (rate, (std::uint32_t) note);
                const auto audio = synth.render (f0, amplitude, vowel);

                PitchDetector detector;
                detector.prepare (rate);
                int wrong = 0, voicedAfter = 0;
                for (const auto& a : run (detector, audio))
                {
                    if (a.sample < settled || !a.voiced)
                        continue;
                    ++voicedAfter;
                    wrong += std::abs (centsBetween (a.frequencyHz, midiHz (note))) > 600.0 ? 1 : 0;
                }
                EXPECT_GT (voicedAfter, 100) << "vowel " << (int) vowel << ", note " << note;
                EXPECT_EQ (wrong, 0) << "vowel " << (int) vowel << ", note " << note
                                     << (afterOctaveAbove ? " after its octave" : " from silence");
            }
}

/** Sung notes of every vowel from 80 to 1000 Hz with vibrato, swells and level changes, and
    the true fundamental of every sample (0 in the gaps between notes). */
struct SungTake
{
    std::vector<float> audio;
    std::vector<float> f0Hz;
};

SungTake renderSungTake (double rate)
{
    using Vowel = velquist::VoiceSynth::Vowel;
    const float notesHz[] = { 80.0f, 115.0f, 164.0f, 236.0f, 338.0f, 485.0f, 696.0f, 1000.0f };
    const float levels[] = { 0.3f, 0.08f, 0.02f }; // RMS, about -10, -22 and -34 dBFS
    const int noteLength = (int) (0.45 * rate);
    const int gapLength = (int) (0.05 * rate);

    SungTake take;
    velquist::VoiceSynth synth (rate, 3);
    int noteIndex = 0;
    for (const auto vowel : { Vowel::A, Vowel::E, Vowel::I, Vowel::O, Vowel::U })
    {
        for (const float baseHz : notesHz)
        {
            std::vector<float> f0 ((size_t) (noteLength + gapLength), 0.0f);
            std::vector<float> amplitude (f0.size(), 0.0f);
            const float level = levels[noteIndex % 3];
            const double vibratoHz = 4.5 + 0.4 * (noteIndex % 5);
            for (int i = 0; i < noteLength; ++i)
            {
                const double t = i / rate;
                // Vibrato of up to 50 cents, fading in over the first 0.15 s.
                const double cents =
                    50.0 * std::min (1.0, t / 0.15) * std::sin (2.0 * test::pi * vibratoHz * t);
                f0[(size_t) i] = baseHz * (float) std::pow (2.0, cents / 1200.0);
                // A 6 dB swell through the note, with 5 ms edges.
                const double swell = 0.5 + 0.5 * std::sin (test::pi * i / noteLength);
                const double edge = std::min ({ 1.0, t / 0.005, (noteLength - i) / (0.005 * rate) });
                amplitude[(size_t) i] = level * (float) (swell * edge);
            }
            const auto audio = synth.render (f0, amplitude, vowel);
            take.audio.insert (take.audio.end(), audio.begin(), audio.end());
            take.f0Hz.insert (take.f0Hz.end(), f0.begin(), f0.end());
            ++noteIndex;
        }
    }
    return take;
}

// Every analysis whose whole span (the window plus one period of lag) lies inside a sung note
// is compared with the true fundamental over that span, taken as the mean period.
TEST (PitchDetector, TracksSyntheticSungVowels)
{
    const double rate = 48000.0;
    const auto take = renderSungTake (rate);
    PitchDetector detector;
    detector.prepare (rate);
    const size_t window = 1024;

    int sungFrames = 0, voicedFrames = 0, grossErrors = 0;
    std::vector<double> errorsCents;
    for (size_t i = 0; i < take.audio.size(); ++i)
    {
        if (!detector.pushSample (take.audio[i]))
            continue;

        const double centreHz = take.f0Hz[i - window / 2];
        if (centreHz <= 0.0)
            continue;
        const size_t span = window + (size_t) std::ceil (rate / centreHz);
        if (span > i || take.f0Hz[i] <= 0.0f || take.f0Hz[i - span] <= 0.0f)
            continue;

        double periodSum = 0.0;
        for (size_t k = i - span + 1; k <= i; ++k)
            periodSum += rate / take.f0Hz[k];
        const double trueHz = rate / (periodSum / (double) span);

        ++sungFrames;
        if (!detector.voiced)
            continue;
        ++voicedFrames;
        const double error = std::abs (centsBetween (detector.frequencyHz, trueHz));
        errorsCents.push_back (error);
        grossErrors += error > 50.0 ? 1 : 0;
    }

    ASSERT_GT (voicedFrames, 1000);
    const auto percentile = [] (std::vector<double> values, double p)
    {
        std::sort (values.begin(), values.end());
        return values[(size_t) (p * (double) (values.size() - 1))];
    };
    const double voicedShare = (double) voicedFrames / sungFrames;
    const double median = percentile (errorsCents, 0.5);
    const double grossShare = (double) grossErrors / voicedFrames;
    const auto figures = "voiced " + juce::String (100.0 * voicedShare, 1) + " % of " +
                         juce::String (sungFrames) + " sung frames; median error " +
                         juce::String (median, 2) + " cents, 98th percentile " +
                         juce::String (percentile (errorsCents, 0.98), 1) + " cents; errors over 50 cents " +
                         juce::String (100.0 * grossShare, 2) + " %";
    RecordProperty ("figures", figures.toStdString());

    EXPECT_GT (voicedShare, 0.95) << figures;
    EXPECT_LT (median, 3.0) << figures;
    EXPECT_LE (grossShare, 0.02) << figures;
    EXPECT_LT (percentile (errorsCents, 0.98), 20.0) << figures;
}

TEST (PitchDetector, RecoversFromNonFiniteAndHugeInput)
{
    PitchDetector detector;
    detector.prepare (48000.0);

    std::vector<float> bad (4096, std::numeric_limits<float>::quiet_NaN());
    std::fill (bad.begin() + 1024, bad.begin() + 2048, std::numeric_limits<float>::infinity());
    std::fill (bad.begin() + 2048, bad.end(), 3.0e38f);
    const auto analyses = run (detector, concatenate (bad, test::makeSine (220.0, 48000.0, 8192)));

    const auto& last = analyses.back();
    ASSERT_TRUE (last.voiced) << "still unvoiced after 8192 clean samples";
    EXPECT_NEAR (centsBetween (last.frequencyHz, 220.0), 0.0, 1.0)
        << "reported " << last.frequencyHz << " Hz";
}

// Runs of samples up to the next hop must give exactly what pushing them one by one gives:
// the same analyses at the same samples, through a bad stretch of input and at both frame sizes.
TEST (PitchDetector, PushingRunsMatchesPushingSamples)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        auto signal = concatenate (test::makeSine (196.0, rate, (int) (0.15 * rate)),
                                   test::makeSine (330.0, rate, (int) (0.15 * rate)));
        signal[(size_t) (0.1 * rate)] = std::numeric_limits<float>::quiet_NaN();
        signal[(size_t) (0.2 * rate)] = 3.0e38f;

        PitchDetector single, runs;
        single.prepare (rate);
        runs.prepare (rate);
        const auto expected = run (single, signal);
        // The huge sample overflows the difference function; what comes of it is no pitch.
        for (const auto& analysis : expected)
        {
            if (analysis.voiced)
            {
                ASSERT_TRUE (std::isfinite (analysis.frequencyHz) && std::isfinite (analysis.periodSamples))
                    << "voiced at " << analysis.frequencyHz << " Hz, sample " << analysis.sample;
            }
        }

        std::vector<Analysis> got;
        // Run lengths that cut hops anywhere: 1, 2, 3 ... 41, then again.
        int length = 1;
        for (size_t i = 0; i < signal.size();)
        {
            const int n = std::min ({ length, runs.samplesToNextHop(), (int) (signal.size() - i) });
            ASSERT_GE (n, 1);
            if (runs.pushSamples (signal.data() + i, n))
                got.push_back (
                    { (int) (i + (size_t) n - 1), runs.voiced, runs.frequencyHz, runs.periodSamples });
            i += (size_t) n;
            length = length % 41 + 1;
        }

        ASSERT_EQ (got.size(), expected.size()) << "rate " << rate;
        for (size_t k = 0; k < got.size(); ++k)
        {
            EXPECT_EQ (got[k].sample, expected[k].sample) << "rate " << rate << ", analysis " << k;
            EXPECT_EQ (got[k].voiced, expected[k].voiced) << "rate " << rate << ", analysis " << k;
            EXPECT_EQ (got[k].periodSamples, expected[k].periodSamples)
                << "rate " << rate << ", analysis " << k;
        }
    }
}

TEST (PitchDetector, PushSampleDoesNotAllocate)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        PitchDetector detector;
        detector.prepare (rate);
        const auto voice = test::makeSine (220.0, rate, 16384);
        const auto noise = test::makeNoise (16384, 0.3f);

        test::ScopedAllocationCounter allocations;
        int analyses = 0;
        for (size_t i = 0; i < voice.size(); ++i)
            analyses += (detector.pushSample (voice[i]) ? 1 : 0) + (detector.pushSample (noise[i]) ? 1 : 0);
        EXPECT_EQ (allocations.getCount(), 0u) << "at " << rate << " Hz over " << analyses << " analyses";
    }
}

} // namespace
