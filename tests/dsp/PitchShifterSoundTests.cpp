// How the shifter's voices sound, measured from outside on sung takes: on time with the dry
// path, free of DC and infrasound, and at the input's level whatever the shift.

#include "ReferencePitchEstimator.h"
#include "support/SoundQuality.h"

#include <gtest/gtest.h>

namespace
{
using namespace velquist;
using namespace velquist::test::quality;

/** The pitch of a vowel with a 5.5 Hz vibrato of +-0.4 semitones, as a singer holds a note. */
float vibratoHz (float hz, double rate, int sample)
{
    return semitonesUp (hz, 0.4 * std::sin (2.0 * pi * 5.5 * (double) sample / rate));
}

std::vector<float> vibratoVowel (double rate, float hz, double seconds)
{
    std::vector<float> f0 ((size_t) (seconds * rate));
    for (size_t i = 0; i < f0.size(); ++i)
        f0[i] = vibratoHz (hz, rate, (int) i);
    return singTrack (rate, f0, 0.5f);
}

/** The harmony modes' intervals for a lead on A3 in A minor. */
struct HarmonyCase
{
    const char* mode;
    std::vector<double> intervals;
};

const HarmonyCase harmonyCases[] = {
    { "Octave Down", { -12.0 } }, { "Octave Up", { 12.0 } },      { "Power 5th", { 7.0 } },
    { "Duet 3rd", { 3.0 } },      { "Big Chorus", { 3.0, 7.0 } }, { "Triad Wide", { -4.0, 3.0, 7.0 } },
};

//==============================================================================
TEST (PitchShifterSound, VoicesAreOnTimeWithTheDryPath)
{
    // A grain is synthesised as soon as its centre reaches the horizon; if the mark nearest to
    // it has not been placed yet and an older one is taken, the voice comes out most of a period
    // late (a host's latency compensation then puts the vocal behind the beat, and the wet/dry
    // fades comb). The level steps of a take show where the voice lies against the dry path;
    // 48 steps average out the half-period spread of single grains.
    struct Case
    {
        double rate;
        bool live;
        float hz;
    };
    const Case cases[] = {
        { 48000.0, true, 80.0f },    { 48000.0, false, 80.0f },   { 48000.0, true, 110.0f },
        { 48000.0, false, 150.0f },  { 48000.0, true, 300.0f },   { 48000.0, false, 600.0f },
        { 48000.0, true, 1000.0f },  { 44100.0, true, 80.0f },    { 44100.0, false, 440.0f },
        { 96000.0, true, 80.0f },    { 192000.0, true, 1000.0f }, { 96000.0, true, 100.0f },
        { 96000.0, false, 700.0f },  { 192000.0, true, 130.0f },  { 192000.0, false, 80.0f },
        { 192000.0, false, 400.0f },
    };
    for (const auto& c : cases)
    {
        const float sung = semitonesUp (c.hz, -0.3f);
        const auto take = stepTake (c.rate, sung);
        Targets t;
        t.detectedHz = sung;
        t.targetHz = c.hz;
        t.harmonyCount = 1;
        t.harmonyHz = { semitonesUp (c.hz, 4.0), 0.0f, 0.0f };
        const auto run = runSteady (c.rate, c.live, take.input, t);
        const auto lead = delayAgainstDry (take, run.wet, run.dry, run.latency, sung, c.hz);
        const auto harmony = delayAgainstDry (take, run.left, run.dry, run.latency, sung, t.harmonyHz[0]);
        const auto where = testing::Message()
                           << c.hz << " Hz at " << c.rate << " Hz, " << (c.live ? "live" : "normal");
        EXPECT_NEAR (lead.periods, 0.0, 0.15) << where << ": lead " << lead.samples << " samples late";
        EXPECT_NEAR (harmony.periods, 0.0, 0.15)
            << where << ": harmony " << harmony.samples << " samples late";
    }
}

//==============================================================================
TEST (PitchShifterSound, NoDcOrInfrasoundAtAnyShift)
{
    // Grains cut around the waveform peaks and divided by the window sum as it stands, which
    // dips between grains, carry a DC offset that repeats every period: 20-30 dB below the
    // voice a few semitones down. Measured on a vibrato, so that a DC that follows the pitch
    // would show as infrasound too.
    const double rate = 48000.0;
    const float sung = 220.0f;
    const auto input = vibratoVowel (rate, sung, 1.3);
    const auto check = [&] (const std::vector<float>& voice, const testing::Message& where)
    {
        const auto band = lowBandContent (voice, rate, 30.0);
        EXPECT_LT (band.belowDb, -80.0) << where << ": DC and below 30 Hz against the voice";
        EXPECT_LT (band.dcDb, -80.0) << where << ": DC against the voice";
    };

    // The detector follows the vibrato; a transposed voice keeps it.
    for (int st = -12; st <= 12; ++st)
    {
        const auto run = runShifter (rate, true, input,
                                     [&] (int i)
                                     {
                                         Targets t;
                                         t.detectedHz = vibratoHz (sung, rate, i);
                                         t.targetHz = semitonesUp (t.detectedHz, st);
                                         return t;
                                     });
        check (run.span (run.wet, 0.4, 1.2), testing::Message() << "lead transposed " << st << " st");
    }
    for (const auto& c : harmonyCases)
        for (int v = 0; v < (int) c.intervals.size(); ++v)
        {
            const auto run = runShifter (rate, false, input,
                                         [&] (int i)
                                         {
                                             Targets t;
                                             t.detectedHz = t.targetHz = vibratoHz (sung, rate, i);
                                             t.harmonyCount = (int) c.intervals.size();
                                             for (size_t k = 0; k < c.intervals.size(); ++k)
                                                 t.harmonyHz[k] = semitonesUp (t.detectedHz, c.intervals[k]);
                                             return isolateHarmonyVoice (t, v);
                                         });
            check (run.span (run.left, 0.4, 1.2), testing::Message() << c.mode << " voice " << v + 1);
        }
}

//==============================================================================
TEST (PitchShifterSound, EveryShiftKeepsTheInputLevel)
{
    // Grains of successive periods overlap partly out of phase: without a level gain an octave
    // up came out 6 dB weak, +3 semitones 1.6 dB.
    struct Case
    {
        double rate;
        bool live;
        float sungHz;
        VoiceSynth::Vowel vowel;
    };
    const Case cases[] = {
        { 48000.0, true, 220.0f, VoiceSynth::Vowel::A },
        { 44100.0, false, 150.0f, VoiceSynth::Vowel::U },
        { 96000.0, true, 330.0f, VoiceSynth::Vowel::E },
    };
    for (const auto& c : cases)
    {
        const auto input = singSteady (c.rate, c.sungHz, 1.3, 0.3f, c.vowel);
        const auto inputSpan = secondsOf (input, c.rate, 0.4, 1.2);
        const double inputRms = rmsOf (inputSpan);
        const auto where = testing::Message() << c.sungHz << " Hz vowel " << (int) c.vowel << " at " << c.rate
                                              << " Hz, " << (c.live ? "live" : "normal");

        for (int st = -12; st <= 12; ++st)
        {
            Targets t;
            t.detectedHz = c.sungHz;
            t.targetHz = semitonesUp (c.sungHz, st);
            t.harmonyCount = 1;
            t.harmonyHz = { t.targetHz, 0.0f, 0.0f };
            t.harmonyPan = { -1.0f, 0.0f, 0.0f };
            const auto run = runSteady (c.rate, c.live, input, t);
            EXPECT_NEAR (dbOf (rmsOf (run.span (run.wet, 0.4, 1.2)) / inputRms), 0.0, 1.0)
                << where << ": lead shifted by " << st << " st, level in dB";
            EXPECT_NEAR (dbOf (rmsOf (run.span (run.left, 0.4, 1.2)) / inputRms), 0.0, 1.0)
                << where << ": harmony voice shifted by " << st << " st, level in dB";
        }
    }
}

} // namespace

namespace
{
//==============================================================================
TEST (PitchShifterSound, MarksHoldStillOnBreathyVowels)
{
    // Breath noise on the mark filter's output moved a mark fitted through three samples by up
    // to a sample from one period to the next; the voice's grains follow their marks, so the
    // corrected voice's periods wandered by as much. Grains centred on the period's power rather
    // than on the fundamental's crest let the breath's own wander through (0.08-0.09 samples here,
    // the input's own 0.06): twice the input's is still a sixth of a sample.
    const double rate = 48000.0;
    for (const float hz : { 330.0f, 523.0f })
    {
        const auto input = singTrack (rate, std::vector<float> ((size_t) (1.4 * rate), hz), 0.3f,
                                      VoiceSynth::Vowel::A, 3, 0.15f);
        Targets t;
        t.detectedHz = hz;
        t.targetHz = semitonesUp (hz, 2.0);
        const auto run = runSteady (rate, true, input, t);
        const auto inputSpan = secondsOf (input, rate, 0.4, 1.3);
        EXPECT_LT (periodJitterSamples (run.span (run.wet, 0.4, 1.3), rate, t.targetHz),
                   2.0 * periodJitterSamples (inputSpan, rate, hz))
            << "period jitter of the corrected voice at " << hz << " Hz, in samples";
    }
}

namespace
{
struct EnvelopeCase
{
    double rate;
    float targetHz;
    double shift;
};

/** Each case sung off its target, shifted onto it in both modes and held against the same vowel
    sung on the target: within 0.1 dB of the input's own distance, or nearer. */
void expectEnvelopesNearTheInputs (const std::vector<EnvelopeCase>& cases)
{
    for (const auto& c : cases)
    {
        const float sung = semitonesUp (c.targetHz, -c.shift);
        const auto input = singSteady (c.rate, sung, 1.3, 0.3f, VoiceSynth::Vowel::A);
        const auto ideal =
            secondsOf (singSteady (c.rate, c.targetHz, 1.3, 0.3f, VoiceSynth::Vowel::A), c.rate, 0.4, 1.2);
        const double inputsOwn = envelopeDistanceDb (secondsOf (input, c.rate, 0.4, 1.2), ideal, c.rate);
        for (const bool live : { true, false })
        {
            Targets t;
            t.detectedHz = sung;
            t.targetHz = c.targetHz;
            const auto run = runSteady (c.rate, live, input, t);
            EXPECT_LT (envelopeDistanceDb (run.span (run.wet, 0.4, 1.2), ideal, c.rate), inputsOwn + 0.1)
                << sung << " Hz by " << c.shift << " st at " << c.rate << " Hz, "
                << (live ? "live" : "normal") << ": envelope distance to the ideal in dB (the input's own "
                << inputsOwn << ")";
        }
    }
}
} // namespace

TEST (PitchShifterSound, HighVoicesKeepTheirTimbreWhenShifted)
{
    // Grains were cut around marks that may lie anywhere within the period (wherever the
    // fundamental's crest put them at the voice's onset). Where neighbouring grains overlap
    // each carries the other's period shifted by the difference of the periods, and with the
    // voice's pulse in that overlap the comb took its upper harmonics: an "ah" at 440 Hz taken
    // down to E4 lay 2.5 dB from the same vowel sung there (the input itself 1.9), one at
    // 587 Hz 5.3 dB (4.8), and in the normal mode even a 0.4 semitone correction at 337 Hz
    // 1.4 dB (0.9). Centred on the period's power, each lies within 0.1 dB of the input's own
    // distance, or nearer, in both modes.
    expectEnvelopesNearTheInputs ({
        { 48000.0, 329.63f, -5.0 },
        { 44100.0, 440.0f, -5.0 },
        { 48000.0, 329.63f, -0.4 },
        { 96000.0, 440.0f, 3.0 },
    });
}

TEST (PitchShifterSound, LoweredVoicesKeepTheirFormants)
{
    // Two-period Hann grains blend neighbouring source harmonics nearly linearly where the
    // lowered voice's harmonics fall between them, which flattens the formants: 196 Hz taken
    // down 5 semitones lay 0.17 to 0.22 dB further from the ideal than the input, 294 Hz
    // 0.26 dB, 165 Hz taken down 2 semitones live 0.35 dB and 440 Hz an octave down 0.15 dB.
    // In live mode the low voices' grains stay on their marks (the period is too long for the
    // look-ahead), where the flat top has to find the pulse by itself.
    expectEnvelopesNearTheInputs ({
        { 48000.0, 146.83f, -5.0 },
        { 44100.0, 220.0f, -5.0 },
        { 48000.0, 146.83f, -2.0 },
        { 96000.0, 220.0f, -12.0 },
    });
}

TEST (PitchShifterSound, VibratoAndScoopsAreFollowed)
{
    // Steadier marks must not be slower ones: a vibrato and a scoop into the note, transposed,
    // come out on their moving targets frame by frame.
    const double rate = 48000.0;
    const auto length = (size_t) (1.6 * rate);
    const auto vibrato = [&] (size_t i)
    { return semitonesUp (220.0f, 0.5 * std::sin (2.0 * pi * 6.0 * (double) i / rate)); };
    const auto scoop = [&] (size_t i)
    {
        const double t = (double) i / rate;
        const double cycle = std::fmod (t, 0.4); // a scoop of 2 semitones in 120 ms every 0.4 s
        return semitonesUp (196.0f, cycle < 0.12 ? -2.0 * (1.0 - cycle / 0.12) : 0.0);
    };
    for (const bool isScoop : { false, true })
    {
        std::vector<float> f0 (length);
        for (size_t i = 0; i < length; ++i)
            f0[i] = isScoop ? scoop (i) : vibrato (i);
        const auto input = singTrack (rate, f0, 0.3f, VoiceSynth::Vowel::A, 3, 0.05f);
        const auto run = runShifter (rate, true, input,
                                     [&] (int i)
                                     {
                                         Targets t;
                                         t.detectedHz = f0[(size_t) i];
                                         t.targetHz = semitonesUp (t.detectedHz, 3.0);
                                         return t;
                                     });
        // Each output frame against the input's frame at the same place, three semitones up: the
        // estimator's own smoothing of the moving pitch cancels.
        const ReferencePitchEstimator estimator (rate);
        const auto frames = estimator.analyse (run.wet.data(), (int) run.wet.size());
        const auto span = (int) (estimator.getSettings().frameSeconds * rate);
        std::vector<double> errors;
        for (const auto& frame : frames)
        {
            const double inputTime = frame.timeSeconds - run.latency / rate;
            if (!frame.voiced || inputTime < 0.3 || inputTime > 1.5)
                continue;
            const auto sung =
                estimator.analyseSpan (input.data() + (int) (inputTime * rate) - span / 2, span);
            if (!sung.voiced)
                continue;
            errors.push_back (
                std::abs (1200.0 * std::log2 (frame.frequencyHz / semitonesUp (sung.frequencyHz, 3.0))));
        }
        ASSERT_GT (errors.size(), 100u);
        std::sort (errors.begin(), errors.end());
        const double median = errors[errors.size() / 2];
        const double high = errors[errors.size() * 9 / 10];
        // The targets move in steps of one estimate (2.7 ms), which a 6 Hz vibrato of +-50 cents
        // crosses by up to 5 cents: that much the voice may lag its frame's pitch.
        EXPECT_LT (median, isScoop ? 1.0 : 5.0)
            << (isScoop ? "scoop" : "vibrato") << ": median error in cents";
        EXPECT_LT (high, isScoop ? 8.0 : 10.0)
            << (isScoop ? "scoop" : "vibrato") << ": 90th percentile in cents";
    }
}

TEST (PitchShifterSound, ADoubleTrackedVoiceComesOutOnItsTarget)
{
    // Two takes of one vowel 4 cents apart beat slowly, and their sum's harmonics drift in phase
    // against its fundamental. Grains on the fundamental's crest carried that drift into the
    // corrected voice, which then wandered as far from its target as the sum from its own
    // pitch (0.7 cents; the sum itself 0.8): a hard-tuned doubled or recorded voice must not.
    const double rate = 48000.0;
    const double seconds = 2.0;
    for (const float hz : { 330.0f, 150.0f })
    {
        const auto length = (size_t) (seconds * rate);
        const float sung = semitonesUp (hz, 0.25);
        auto input = singTrack (rate, std::vector<float> (length, sung), 0.3f, VoiceSynth::Vowel::A, 3);
        const auto second = singTrack (rate, std::vector<float> (length, semitonesUp (sung, 0.04)), 0.15f,
                                       VoiceSynth::Vowel::A, 7);
        for (size_t i = 0; i < length; ++i)
            input[i] += second[i];
        Targets t;
        t.detectedHz = sung;
        t.targetHz = hz;
        const auto run = runSteady (rate, true, input, t);

        ReferencePitchEstimator::Settings settings;
        settings.hopSeconds = 0.005;
        const ReferencePitchEstimator estimator (rate, settings);
        const auto out = run.span (run.wet, 0.0, seconds);
        std::vector<double> errors;
        for (const auto& frame : estimator.analyse (out.data(), (int) out.size()))
            if (frame.voiced && frame.timeSeconds > 0.3 && frame.timeSeconds < seconds - 0.1)
                errors.push_back (std::abs (1200.0 * std::log2 (frame.frequencyHz / hz)));
        ASSERT_GT (errors.size(), 200u);
        std::nth_element (errors.begin(), errors.begin() + (std::ptrdiff_t) (errors.size() / 2),
                          errors.end());
        EXPECT_LT (errors[errors.size() / 2], 0.3) << hz << " Hz: median distance from the target in cents";
    }
}
} // namespace
