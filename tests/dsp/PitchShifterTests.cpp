#include "ReferencePitchEstimator.h"
#include "VoiceSynth.h"
#include "dsp/PitchShifter.h"
#include "support/AllocationCounter.h"
#include "support/SoundQuality.h"
#include "support/SpectralEnvelope.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>
#include <optional>

namespace
{
using namespace velquist;

using test::quality::estimateHop;
using test::quality::runShifter;
using test::quality::runSteady;
using test::quality::secondsOf;
using test::quality::Targets;

/** A steady sung vowel with a short fade-in. */
std::vector<float> makeVowel (double sampleRate, float f0, double seconds,
                              VoiceSynth::Vowel vowel = VoiceSynth::Vowel::A, float level = 0.3f)
{
    const auto length = (size_t) (seconds * sampleRate);
    std::vector<float> pitch (length, f0), amplitude (length, level);
    const auto fade = (size_t) (0.02 * sampleRate);
    for (size_t i = 0; i < fade && i < length; ++i)
        amplitude[i] = level * (float) i / (float) fade;
    VoiceSynth synth (sampleRate, 3);
    return synth.render (pitch, amplitude, vowel);
}

float shifted (float hz, double semitones)
{
    return hz * (float) std::pow (2.0, semitones / 12.0);
}

double centsBetween (double hz, double referenceHz)
{
    return 1200.0 * std::log2 (hz / referenceHz);
}

float measuredPitch (const std::vector<float>& signal, double sampleRate)
{
    const ReferencePitchEstimator estimator (sampleRate);
    const auto frames = estimator.analyse (signal.data(), (int) signal.size());
    return ReferencePitchEstimator::medianFrequency (frames, 0.0, 1.0e9);
}

double rms (const std::vector<float>& signal)
{
    return test::rmsOf (signal.data(), (int) signal.size());
}

/** Least-squares gain of b against a over [start, end) of both. */
double gainOver (const std::vector<float>& a, const std::vector<float>& b, size_t start, size_t end)
{
    double ab = 0.0, aa = 0.0;
    for (size_t i = start; i < end; ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
    }
    return aa > 0.0 ? ab / aa : 0.0;
}

std::vector<float> difference (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> d (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

//==============================================================================
TEST (PitchShifter, LatencyFollowsRateAndMode)
{
    struct Case
    {
        double rate;
        int normal, lowLatency;
    };
    const Case cases[] = {
        { 44100.0, 950, 582 },
        { 48000.0, 1032, 632 },
        { 96000.0, 2056, 1256 },
        { 192000.0, 3080, 2504 },
        // 8000 Hz is served; there both modes hold the longest period at the shifter's floor.
        { 8000.0, 448, 448 },
        { 7999.0, 1032, 632 },
        { 1.0e12, 1032, 632 },
        { 0.0, 1032, 632 },
        { std::nan (""), 1032, 632 },
    };
    for (const auto& c : cases)
    {
        PitchShifter shifter;
        shifter.prepare (c.rate, false);
        EXPECT_EQ (shifter.getLatencySamples(), c.normal) << "normal mode at " << c.rate << " Hz";
        shifter.setLowLatency (true);
        EXPECT_EQ (shifter.getLatencySamples(), c.lowLatency) << "low-latency mode at " << c.rate << " Hz";
        shifter.prepare (c.rate, true);
        EXPECT_EQ (shifter.getLatencySamples(), c.lowLatency)
            << "prepared low-latency at " << c.rate << " Hz";
    }
}

TEST (PitchShifter, ModeSwitchRestartsWithSilence)
{
    const double rate = 48000.0;
    const auto voice = makeVowel (rate, 220.0f, 1.0);
    PitchShifter shifter;
    shifter.prepare (rate, true);
    const std::array<float, 3> hz{ 330.0f, 0.0f, 0.0f }, pans{};

    size_t i = 0;
    auto runUntil = [&] (size_t end, bool& allSilent)
    {
        allSilent = true;
        for (; i < end; ++i)
        {
            if (i % (size_t) estimateHop (rate) == 0)
                shifter.setTargets ((float) (rate / 220.0), true, 247.0f, 0.0f, 1, hz, pans);
            const auto o = shifter.processSample (voice[i]);
            allSilent = allSilent && o.wet == 0.0f && o.dry == 0.0f && o.harmonyLeft == 0.0f &&
                        o.harmonyRight == 0.0f;
        }
    };

    bool silent = false;
    runUntil (10000, silent);
    ASSERT_FALSE (silent);

    for (const bool lowLatency : { false, true })
    {
        shifter.setLowLatency (lowLatency);
        const auto latency = (size_t) shifter.getLatencySamples();
        EXPECT_EQ (latency, lowLatency ? 632u : 1032u);
        runUntil (i + latency, silent);
        EXPECT_TRUE (silent) << "the first " << latency << " outputs after the switch";
        runUntil (i + 2000, silent);
        EXPECT_FALSE (silent) << "output resumes after the switch";
    }
}

//==============================================================================
TEST (PitchShifter, RetunedVowelLandsOnTargetAtItsLevel)
{
    struct Case
    {
        double rate;
        bool lowLatency;
        float sungHz;
        double semitones;
    };
    const Case cases[] = {
        { 48000.0, true, 220.0f, -12.0 }, { 48000.0, true, 220.0f, -7.0 },  { 48000.0, true, 220.0f, -3.0 },
        { 48000.0, true, 220.0f, -0.4 },  { 48000.0, true, 220.0f, 0.4 },   { 48000.0, true, 220.0f, 3.0 },
        { 48000.0, true, 220.0f, 7.0 },   { 48000.0, true, 220.0f, 12.0 },  { 48000.0, false, 140.0f, -12.0 },
        { 48000.0, false, 140.0f, 7.0 },  { 48000.0, false, 450.0f, -0.4 }, { 44100.0, true, 330.0f, -7.0 },
        { 96000.0, false, 196.0f, 5.0 },  { 192000.0, true, 262.0f, -5.0 },
    };
    for (const auto& c : cases)
    {
        const auto voice = makeVowel (c.rate, c.sungHz, 1.2);
        Targets targets;
        targets.detectedHz = c.sungHz;
        targets.targetHz = shifted (c.sungHz, c.semitones);
        const auto out = runSteady (c.rate, c.lowLatency, voice, targets);

        const auto steady = out.span (out.wet, 0.4, 1.1);
        const auto input = secondsOf (voice, c.rate, 0.4, 1.1);
        const float hz = measuredPitch (steady, c.rate);
        const auto where = testing::Message()
                           << c.sungHz << " Hz shifted by " << c.semitones << " st at " << c.rate << " Hz, "
                           << (c.lowLatency ? "low latency" : "normal");
        EXPECT_NEAR (centsBetween (hz, targets.targetHz), 0.0, 2.0) << where << ": measured " << hz << " Hz";
        // Grains of successive periods overlap partly out of phase, which would cost up to 6 dB an
        // octave up; the level gain keeps every shift at the input's level.
        EXPECT_NEAR (test::toDb (rms (steady) / rms (input)), 0.0, 1.0) << where << ": level change in dB";
    }
}

TEST (PitchShifter, PitchShiftKeepsTheFormants)
{
    const double rate = 48000.0;
    for (const auto vowel : { VoiceSynth::Vowel::E, VoiceSynth::Vowel::U })
    {
        const auto voice = makeVowel (rate, 120.0f, 1.4, vowel);
        const auto inputSpan = secondsOf (voice, rate, 0.4, 1.3);
        const auto reference = test::lpcEnvelope (inputSpan.data(), (int) inputSpan.size(), rate).peaks();
        ASSERT_GE (reference.size(), 2u);

        for (const double semitones : { -3.0, 3.0 })
        {
            Targets targets;
            targets.detectedHz = 120.0f;
            targets.targetHz = shifted (120.0f, semitones);
            const auto out = runSteady (rate, false, voice, targets);
            const auto steady = out.span (out.wet, 0.4, 1.3);
            const auto peaks = test::lpcEnvelope (steady.data(), (int) steady.size(), rate).peaks();
            ASSERT_GE (peaks.size(), 2u);
            for (size_t k = 0; k < 2; ++k)
                EXPECT_NEAR (peaks[k] / reference[k], 1.0, 0.08)
                    << "formant " << k + 1 << " at " << peaks[k] << " Hz against " << reference[k]
                    << " Hz in the input, shift " << semitones << " st, vowel " << (int) vowel;
        }
    }
}

TEST (PitchShifter, FormantShiftMovesTheEnvelopeNotThePitch)
{
    const double rate = 48000.0;
    const float sungHz = 120.0f;
    const auto voice = makeVowel (rate, sungHz, 1.4, VoiceSynth::Vowel::E);
    const auto inputSpan = secondsOf (voice, rate, 0.4, 1.3);
    const auto reference = test::lpcEnvelope (inputSpan.data(), (int) inputSpan.size(), rate, 22);

    for (const float formant : { -12.0f, -6.0f, 6.0f, 12.0f })
    {
        Targets targets;
        targets.detectedHz = targets.targetHz = sungHz;
        targets.formant = formant;
        const auto out = runSteady (rate, false, voice, targets);
        const auto steady = out.span (out.wet, 0.4, 1.3);
        const auto envelope = test::lpcEnvelope (steady.data(), (int) steady.size(), rate, 22);

        const double factor = test::envelopeShiftFactor (reference, envelope, 250.0, 2600.0);
        EXPECT_NEAR (12.0 * std::log2 (factor), formant, 1.5)
            << "envelope moved by a factor of " << factor << " for formant " << formant;

        // At exactly +12 a grain that held more than one source period on either side would
        // repeat every half period and sound an octave up.
        const float hz = measuredPitch (steady, rate);
        EXPECT_NEAR (centsBetween (hz, sungHz), 0.0, 2.0) << "pitch " << hz << " Hz with formant " << formant;
    }
}

//==============================================================================
TEST (PitchShifter, SamePitchTargetFadesToDryAfterTheHold)
{
    // Two runs share their targets up to t0; then one stays just inside the shifting hysteresis
    // (0.3 cents) while the other drops out of it (0.2 cents). Their wet-minus-dry signals differ
    // only by the wet fade, so their ratio is the fade itself.
    const double rate = 48000.0;
    const auto voice = makeVowel (rate, 220.0f, 0.8);
    const int t0 = 20480;
    auto run = [&] (double centsAfter)
    {
        return runShifter (rate, true, voice,
                           [&] (int i)
                           {
                               Targets t;
                               t.targetHz = shifted (220.0f, (i < t0 ? 1.0 : centsAfter) / 100.0);
                               return t;
                           });
    };
    const auto held = run (0.3);
    const auto released = run (0.2);
    const auto heldDiff = difference (held.wet, held.dry);
    const auto releasedDiff = difference (released.wet, released.dry);

    const auto ms = [&] (double m) { return (size_t) (t0 + m * 0.001 * rate); };
    const auto fadeAt = [&] (double m)
    { return gainOver (heldDiff, releasedDiff, ms (m - 0.5), ms (m + 0.5)); };
    EXPECT_GT (rms (std::vector<float> (heldDiff.begin() + (int) ms (0), heldDiff.begin() + (int) ms (30))),
               0.02)
        << "the shifted voice differs from dry";
    EXPECT_NEAR (fadeAt (16.0), 1.0, 0.03) << "still open inside the 18 ms hold";
    EXPECT_NEAR (fadeAt (18.0 + 5.0), std::exp (-1.0), 0.04) << "one 5 ms time constant after the hold";
    EXPECT_NEAR (fadeAt (18.0 + 10.0), std::exp (-2.0), 0.03);

    const auto late = ms (18.0 + 100.0);
    double worst = 0.0;
    for (size_t i = late; i < released.wet.size(); ++i)
        worst = std::max (worst, (double) std::abs (releasedDiff[i]));
    EXPECT_LT (worst, 1.0e-5) << "wet has converged to dry";
}

TEST (PitchShifter, HarmonyAndActiveEnvelopesFollowTheirTimeConstants)
{
    // The harmony voice sings at the lead's target, so switching it (or the voice) off changes
    // nothing but the envelopes: the ratio of two runs' harmony outputs is the envelope.
    const double rate = 48000.0;
    const auto voice = makeVowel (rate, 220.0f, 0.8);
    const int t0 = 20480;
    enum class Change
    {
        none,
        harmonyOff,
        unvoiced
    };
    auto run = [&] (Change change)
    {
        return runShifter (rate, true, voice,
                           [&] (int i)
                           {
                               Targets t;
                               t.harmonyCount = 1;
                               t.harmonyHz = { 220.0f, 0.0f, 0.0f };
                               if (i >= t0 && change == Change::harmonyOff)
                                   t.harmonyCount = 0;
                               if (i >= t0 && change == Change::unvoiced)
                                   t.voiced = false;
                               return t;
                           });
    };
    const auto reference = run (Change::none).left;
    const auto harmonyOff = run (Change::harmonyOff).left;
    const auto unvoiced = run (Change::unvoiced).left;

    const auto ms = [&] (double m) { return (size_t) (t0 + m * 0.001 * rate); };
    for (const double m : { 5.0, 22.0, 44.0 })
    {
        const double gain = gainOver (reference, harmonyOff, ms (m - 0.5), ms (m + 0.5));
        EXPECT_NEAR (gain, std::exp (-m / 22.0), 0.03) << "harmony envelope " << m << " ms after its release";
    }
    for (const double m : { 5.0, 11.0 })
    {
        // The active envelope and the voice's own envelope both close with 22 ms.
        const double gain = gainOver (reference, unvoiced, ms (m - 0.5), ms (m + 0.5));
        EXPECT_NEAR (gain, std::exp (-2.0 * m / 22.0), 0.04) << m << " ms after the voice stopped";
    }
}

TEST (PitchShifter, UnvoicedInputPassesDry)
{
    const double rate = 48000.0;
    const auto noise = test::makeNoise (24000, 0.2f, 5);
    Targets targets;
    targets.voiced = false;
    targets.targetHz = 300.0f;
    targets.harmonyCount = 2;
    targets.harmonyHz = { 330.0f, 440.0f, 0.0f };
    const auto out = runSteady (rate, true, noise, targets);
    for (size_t i = 0; i < out.wet.size(); ++i)
    {
        ASSERT_EQ (out.wet[i], out.dry[i]) << "sample " << i;
        ASSERT_EQ (out.left[i], 0.0f) << "sample " << i;
        ASSERT_EQ (out.right[i], 0.0f) << "sample " << i;
    }
    EXPECT_EQ (out.dry[(size_t) out.latency + 1000], noise[1000])
        << "dry is the input delayed by the latency";
}

TEST (PitchShifter, SibilantBurstGoesThroughDry)
{
    const double rate = 48000.0;
    auto input = makeVowel (rate, 220.0f, 1.0);
    const int burstStart = 24000, burstEnd = 28800; // 100 ms of hiss where the vowel was
    const auto hiss = test::makeNoise (burstEnd - burstStart, 0.15f, 9);
    for (int i = burstStart; i < burstEnd; ++i)
        input[(size_t) i] = hiss[(size_t) (i - burstStart)];

    Targets targets; // the estimate still claims a voice, as a late detector would
    targets.targetHz = shifted (220.0f, 2.0);
    const auto out = runSteady (rate, true, input, targets);
    const auto diff = difference (out.wet, out.dry);

    const auto residual = [&] (double from, double to)
    { return rms (out.span (diff, from, to)) / rms (out.span (out.dry, from, to)); };
    EXPECT_GT (residual (0.3, 0.49), 0.3) << "the vowel before the burst is shifted";
    EXPECT_LT (residual (0.5 + 0.004, 0.6), 0.02) << "the hiss passes dry within 4 ms";
    EXPECT_GT (residual (0.6 + 0.04, 0.9), 0.3) << "shifting resumes after the burst";
}

//==============================================================================
TEST (PitchShifter, ShiftsMakeNoClicks)
{
    // The vowel starts after 0.4 s of silence, so a grain that read samples not yet received
    // would find the silence of 16384 samples earlier in the ring and break up; raised formants
    // on a low voice in low-latency mode read furthest ahead. A detected period 2 % off makes
    // every grain near the newest data fall back by a period that does not match the waveform,
    // which only the blend towards the earlier period hides.
    struct Case
    {
        float sungHz;
        double semitones;
        float formant;
        float detectedError;
        bool lowLatency;
    };
    const Case cases[] = {
        { 220.0f, 7.0, 0.0f, 1.0f, true },     { 220.0f, 7.0, 0.0f, 1.0f, false },
        { 220.0f, -7.0, 0.0f, 1.0f, true },    { 220.0f, -7.0, 0.0f, 1.0f, false },
        { 220.0f, 7.0, 0.0f, 1.02f, true },    { 220.0f, -3.0, 9.0f, 0.98f, true },
        { 110.0f, 0.0, 12.0f, 1.0f, true },    { 110.0f, 4.0, 7.0f, 1.02f, true },
        { 110.0f, -12.0, 0.0f, 0.98f, false },
    };
    const double rate = 48000.0;
    const int silence = (int) (0.4 * rate);

    auto largestStep = [] (const std::vector<float>& x)
    {
        float step = 0.0f;
        for (size_t i = 1; i < x.size(); ++i)
            step = std::max (step, std::abs (x[i] - x[i - 1]));
        return step;
    };

    for (const auto& c : cases)
    {
        auto input = makeVowel (rate, c.sungHz, 1.4);
        std::fill (input.begin(), input.begin() + silence, 0.0f);
        for (int i = 0; i < 960; ++i)
            input[(size_t) (silence + i)] *= (float) i / 960.0f;
        const auto in = std::vector<float> (input.begin() + silence, input.end());
        const float inputStep = largestStep (in);
        const float peak = test::peakOf (in.data(), (int) in.size());

        Targets targets;
        targets.detectedHz = c.sungHz * c.detectedError;
        targets.targetHz = shifted (c.sungHz, c.semitones);
        targets.formant = c.formant;
        const auto out = runSteady (rate, c.lowLatency, input, targets);
        const auto wet = out.span (out.wet, 0.45, 1.4);

        // Each output sample is a window-weighted mean of interpolated source samples, read at
        // the formant ratio's speed, so none steps further than that ratio times the input's
        // largest step; far downward shifts add a comb that raises the waveform by at most
        // 1.9 / sqrt (1.405). The normalised weights move by at most about pi / (2 * 24) per
        // sample at the shortest grain half, which can add that share of the peak. The level
        // gain that holds the voice at the input's level raises these shifts by less than 2 dB.
        // A click is a step of the order of the peak itself.
        const float ratio = std::exp2 (juce::jmax (0.0f, c.formant) / 12.0f);
        const float comb = c.semitones < -7.0 ? 1.9f / std::sqrt (1.405f) : 1.0f;
        const float levelGain = 1.26f;
        const float allowed = levelGain * comb * (ratio * inputStep + 0.065f * peak);
        EXPECT_LE (largestStep (wet), allowed)
            << c.sungHz << " Hz, " << c.semitones << " st, formant " << c.formant << ", period error "
            << c.detectedError << ", " << (c.lowLatency ? "low latency" : "normal") << ": input step "
            << inputStep << ", peak " << peak;
    }
}

//==============================================================================
TEST (PitchShifter, HarmonyVoicesSingTheirPitchAtTheirPan)
{
    const double rate = 48000.0;
    const auto voice = makeVowel (rate, 220.0f, 1.2);
    struct Case
    {
        float pan;
        double left, right; // gains of the voice in each channel
    };
    const Case cases[] = { { -1.0f, 1.0, 0.0 },
                           { 0.0f, 0.70710678, 0.70710678 },
                           { 1.0f, 0.0, 1.0 },
                           { 0.5f, 0.38268343, 0.92387953 } };

    // Reference: the voice alone, centred; every other pan must give it back scaled.
    auto run = [&] (float pan)
    {
        Targets targets;
        targets.targetHz = 220.0f;
        targets.harmonyCount = 1;
        targets.harmonyHz = { shifted (220.0f, -5.0), 0.0f, 0.0f };
        targets.harmonyPan = { pan, 0.0f, 0.0f };
        return runSteady (rate, true, voice, targets);
    };
    const auto centre = run (0.0f);
    const auto steadyCentre = centre.span (centre.left, 0.4, 1.1);
    const float hz = measuredPitch (steadyCentre, rate);
    EXPECT_NEAR (centsBetween (hz, shifted (220.0f, -5.0)), 0.0, 2.0) << "harmony voice at " << hz << " Hz";
    const auto voiceLevel = rms (steadyCentre) / 0.70710678;
    const auto input = secondsOf (voice, rate, 0.4, 1.1);
    EXPECT_NEAR (test::toDb (voiceLevel / rms (input)), 0.0, 1.0) << "harmony voice level against the input";

    for (const auto& c : cases)
    {
        const auto out = run (c.pan);
        const auto left = out.span (out.left, 0.4, 1.1);
        const auto right = out.span (out.right, 0.4, 1.1);
        EXPECT_NEAR (rms (left) / voiceLevel, c.left, 1.0e-4) << "left gain at pan " << c.pan;
        EXPECT_NEAR (rms (right) / voiceLevel, c.right, 1.0e-4) << "right gain at pan " << c.pan;
    }
}

TEST (PitchShifter, ThreeHarmonyVoicesAddUp)
{
    const double rate = 48000.0;
    const auto voice = makeVowel (rate, 220.0f, 1.2, VoiceSynth::Vowel::O);
    const std::array<float, 3> hz{ shifted (220.0f, -5.0), shifted (220.0f, 4.0), shifted (220.0f, 7.0) };
    Targets targets;
    targets.harmonyCount = 3;
    targets.harmonyHz = hz;
    targets.harmonyPan = { 0.0f, 0.0f, 0.0f };
    const auto out = runSteady (rate, false, voice, targets);
    const auto mix = out.span (out.left, 0.4, 1.1);
    for (size_t k = 0; k < 3; ++k)
    {
        // Each voice's fundamental stands out in the mix; a missing voice leaves only leakage.
        const double amplitude = test::amplitudeAt (mix.data(), (int) mix.size(), hz[k], rate);
        const double between = test::amplitudeAt (mix.data(), (int) mix.size(), hz[k] * 1.03, rate);
        EXPECT_GT (test::toDb (amplitude / between), 20.0) << "voice " << k + 1 << " at " << hz[k] << " Hz";
    }
}

TEST (PitchShifter, HarmonyBackAfterALongBreakSoundsAsAfterAShortOne)
{
    // Harmony voices that stay silent long enough are no longer worked sample by sample. On a
    // periodic input, a voice that comes back after such a rest must sound as one that comes
    // back after a short break: leftovers in its ring, or a grain train that starts elsewhere,
    // would differ from it by the order of the voice itself. The long break outlasts the
    // envelope's settling, with denormals flushed (as the processor runs) and without.
    const double rate = 48000.0;
    constexpr int period = 200; // 240 Hz
    constexpr int cycle = 3200; // whole periods and whole estimate hops
    constexpr int breakStart = 8 * cycle;
    constexpr int shortBreakEnd = 13 * cycle; // 0.33 s: the voice has gone idle, not yet rested
    constexpr int longBreakEnd = 60 * cycle;  // 3.47 s after the break began
    std::vector<float> input ((size_t) (longBreakEnd + cycle * 5));
    for (size_t i = 0; i < input.size(); ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * (double) (i % period) / period;
        double x = 0.0;
        for (int h = 1; h <= 8; ++h)
            x += 0.3 / h * std::sin (h * phase + h);
        input[i] = (float) (x * std::min (1.0, (double) i / 960.0));
    }

    auto run = [&] (int breakEnd)
    {
        return runShifter (rate, true, input,
                           [&] (int i)
                           {
                               Targets t;
                               t.detectedHz = 240.0f;
                               t.targetHz = shifted (240.0f, 1.0);
                               t.harmonyCount = i < breakStart || i >= breakEnd ? 1 : 0;
                               t.harmonyHz = { shifted (240.0f, 4.0), 0.0f, 0.0f };
                               t.harmonyPan = { -1.0f, 0.0f, 0.0f };
                               return t;
                           });
    };
    for (const bool flushDenormals : { true, false })
    {
        std::optional<juce::ScopedNoDenormals> noDenormals;
        if (flushDenormals)
            noDenormals.emplace();
        const auto afterShort = run (shortBreakEnd);
        const auto afterLong = run (longBreakEnd);
        const auto back = [] (const test::quality::Run& r, int breakEnd)
        {
            const auto first = r.left.begin() + r.latency + breakEnd;
            return std::vector<float> (first, first + 4 * cycle);
        };
        const auto expected = back (afterShort, shortBreakEnd);
        const auto comeBack = back (afterLong, longBreakEnd);
        EXPECT_GT (rms (expected), 0.05) << "the voice sings after the short break";
        EXPECT_LT (rms (difference (comeBack, expected)), 1.0e-3 * rms (expected))
            << (flushDenormals ? "denormals flushed" : "denormals kept");
    }
}

TEST (PitchShifter, TargetsRepeatedEverySampleChangeNothing)
{
    // Between two estimates the shifter works out in advance when its marks are next due; a
    // new estimate makes it look again. The same targets handed over every sample instead of
    // every hop must therefore give the same output to the bit: marks placed or restarted a
    // sample late (a wrong advance) would move the grains. A vibrato moves the period, breaks
    // restart the marks, and two voices up and down exercise the harmony.
    struct Case
    {
        double rate;
        bool lowLatency;
        float sungHz;
    };
    const Case cases[] = { { 44100.0, true, 220.0f }, { 48000.0, false, 110.0f }, { 96000.0, true, 330.0f } };
    for (const auto& c : cases)
    {
        const auto length = (size_t) (1.2 * c.rate);
        std::vector<float> f0 (length);
        for (size_t i = 0; i < length; ++i)
            f0[i] = c.sungHz * (float) std::exp2 (0.4 / 12.0 *
                                                  std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 *
                                                            (double) i / c.rate));
        auto input = test::quality::singTrack (c.rate, f0);
        const auto isBreak = [&] (int i)
        { return (i > 0.45 * c.rate && i < 0.55 * c.rate) || (i > 0.9 * c.rate && i < 0.93 * c.rate); };
        for (size_t i = 0; i < length; ++i)
            if (isBreak ((int) i))
                input[i] = 0.0f;

        const int hop = estimateHop (c.rate);
        auto targetsAt = [&] (int i)
        {
            const int estimate = i - i % hop; // what the last estimate said
            Targets t;
            t.voiced = !isBreak (estimate);
            t.detectedHz = f0[(size_t) estimate];
            t.targetHz = shifted (c.sungHz, 2.0);
            t.harmonyCount = 2;
            t.harmonyHz = { shifted (c.sungHz, -5.0), shifted (c.sungHz, 7.0), 0.0f };
            t.harmonyPan = { -0.5f, 0.5f, 0.0f };
            return t;
        };
        const auto everyHop = runShifter (c.rate, c.lowLatency, input, targetsAt);

        PitchShifter shifter;
        shifter.prepare (c.rate, c.lowLatency);
        size_t differing = 0;
        for (size_t i = 0; i < length; ++i)
        {
            const auto t = targetsAt ((int) i);
            shifter.setTargets ((float) (c.rate / t.detectedHz), t.voiced, t.targetHz, t.formant,
                                t.harmonyCount, t.harmonyHz, t.harmonyPan);
            const auto o = shifter.processSample (input[i]);
            if (o.wet != everyHop.wet[i] || o.harmonyLeft != everyHop.left[i] ||
                o.harmonyRight != everyHop.right[i])
                ++differing;
        }
        EXPECT_EQ (differing, 0u) << c.rate << " Hz, " << (c.lowLatency ? "low latency" : "normal");
        EXPECT_GT (rms (everyHop.span (everyHop.wet, 0.6, 0.9)), 0.05) << "the voice sings";
    }
}

//==============================================================================
TEST (PitchShifter, ProcessingAllocatesNothing)
{
    const double rate = 48000.0;
    const auto voice = makeVowel (rate, 220.0f, 0.5);
    PitchShifter shifter;
    shifter.prepare (rate, true);
    const std::array<float, 3> hz{ 277.0f, 330.0f, 110.0f }, pans{ -0.5f, 0.5f, 0.0f };

    test::ScopedAllocationCounter counter;
    float sum = 0.0f;
    for (size_t i = 0; i < voice.size(); ++i)
    {
        if (i % (size_t) estimateHop (rate) == 0)
            shifter.setTargets ((float) (rate / 220.0), i < 15000, 247.0f, 3.0f, 3, hz, pans);
        if (i == 20000)
            shifter.setLowLatency (false);
        const auto o = shifter.processSample (voice[i]);
        sum += o.wet + o.harmonyLeft;
    }
    EXPECT_EQ (counter.getCount(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}

TEST (PitchShifter, RecoversFromNonFiniteInputAndTargets)
{
    const double rate = 48000.0;
    auto voice = makeVowel (rate, 220.0f, 1.0);
    voice[10000] = std::numeric_limits<float>::quiet_NaN();
    voice[10001] = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    const auto out = runShifter (rate, true, voice,
                                 [&] (int i)
                                 {
                                     Targets t;
                                     t.targetHz = shifted (220.0f, 2.0);
                                     t.harmonyCount = 1;
                                     t.harmonyHz = { 330.0f, 0.0f, 0.0f };
                                     if (i > 12000 && i < 13000)
                                     {
                                         t.detectedHz = nan;
                                         t.targetHz = nan;
                                         t.formant = nan;
                                         t.harmonyHz = { nan, nan, nan };
                                         t.harmonyPan = { nan, nan, nan };
                                     }
                                     return t;
                                 });
    for (size_t i = 0; i < out.wet.size(); ++i)
        ASSERT_TRUE (std::isfinite (out.wet[i]) && std::isfinite (out.left[i]) &&
                     std::isfinite (out.right[i]))
            << "sample " << i;
    const auto late = out.span (out.wet, 0.5, 0.95);
    EXPECT_NEAR (centsBetween (measuredPitch (late, rate), shifted (220.0f, 2.0)), 0.0, 2.0);
    EXPECT_GT (rms (out.span (out.left, 0.5, 0.95)), 0.05) << "the harmony voice sings again";
}

} // namespace
