// The pitch shifter's sound-quality report: synthetic takes from the renderer's voice synthesis
// through the shifter as the processor drives it, measured from outside and printed as tables.
// Arguments: --quick (48 kHz only, fewer tones), --section NAME (delay, lowband, vibrato,
// formant, fidelity), --verbose (the delay of every tone), --check (only the summary: each
// figure against its limit; the exit code is 1 when one is broken).

#include "ReferencePitchEstimator.h"
#include "support/SoundQuality.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
using namespace velquist;
using namespace velquist::test::quality;

bool quick = false;
bool verbose = false;
bool checkOnly = false;
std::string section;

bool wanted (const char* name)
{
    return section.empty() || section == name;
}

float midiHz (double note)
{
    return (float) (440.0 * std::pow (2.0, (note - 69.0) / 12.0));
}

float medianPitch (const std::vector<float>& x, double rate)
{
    const ReferencePitchEstimator estimator (rate);
    return ReferencePitchEstimator::medianFrequency (estimator.analyse (x.data(), (int) x.size()), 0.0,
                                                     1.0e9);
}

//==============================================================================
void delayTable()
{
    std::printf ("\n## Delay of the corrected voice behind the dry path (level steps)\n\n");
    std::printf ("Sung 30 cents flat, corrected onto the note; harmony voice 1 (+4 st) likewise.\n\n");
    std::printf ("| rate | mode | tones | lead mean (periods) | lead worst | harmony mean | harmony worst | "
                 "lead at 108/670 Hz (samples) |\n|---|---|---|---|---|---|---|---|\n");
    const std::vector<double> rates =
        quick ? std::vector<double>{ 48000.0 } : std::vector<double>{ 44100.0, 48000.0, 96000.0, 192000.0 };
    for (const double rate : rates)
        for (const bool live : { true, false })
        {
            std::vector<double> notes;
            const int count = quick ? 6 : 18;
            for (int k = 0; k < count; ++k)
                notes.push_back (45.0 + std::round (31.0 * k / (count - 1))); // A2 .. E5
            notes.push_back (39.47); // 80 Hz (measured flat from there)
            notes.push_back (83.21); // 1 kHz
            double leadSum = 0.0, leadWorst = 0.0, harmonySum = 0.0, harmonyWorst = 0.0;
            double low = 0.0, high = 0.0;
            for (const double note : notes)
            {
                const float targetHz = midiHz (note);
                const float sungHz = semitonesUp (targetHz, -0.3);
                const auto take = stepTake (rate, sungHz);
                Targets t;
                t.detectedHz = sungHz;
                t.targetHz = targetHz;
                t.harmonyCount = 1;
                t.harmonyHz = { semitonesUp (targetHz, 4.0), 0.0f, 0.0f };
                const auto run = runSteady (rate, live, take.input, t);
                const auto lead = delayAgainstDry (take, run.wet, run.dry, run.latency, sungHz, targetHz);
                const auto harmony =
                    delayAgainstDry (take, run.left, run.dry, run.latency, sungHz, t.harmonyHz[0]);
                leadSum += lead.periods;
                harmonySum += harmony.periods;
                leadWorst = std::max (leadWorst, std::abs (lead.periods));
                harmonyWorst = std::max (harmonyWorst, std::abs (harmony.periods));
                if (verbose)
                    std::printf ("| | | %.1f Hz | %+.3f | | %+.3f | | %.1f |\n", targetHz, lead.periods,
                                 harmony.periods, lead.samples);
                if (note == 45.0)
                    low = lead.samples;
                if (note == 76.0)
                    high = lead.samples;
            }
            std::printf ("| %.1f kHz | %s | %d | %+.3f | %.3f | %+.3f | %.3f | %.0f / %.0f |\n",
                         rate / 1000.0, live ? "live" : "normal", (int) notes.size(),
                         leadSum / (double) notes.size(), leadWorst, harmonySum / (double) notes.size(),
                         harmonyWorst, low, high);
        }
}

//==============================================================================
struct Mode
{
    const char* name;
    std::vector<double> intervals; // semitones from the lead, A minor around A3
};

const std::vector<Mode>& harmonyModes()
{
    static const std::vector<Mode> modes{
        { "Octave Down", { -12.0 } }, { "Octave Up", { 12.0 } },      { "Power 5th", { 7.0 } },
        { "Duet 3rd", { 3.0 } },      { "Big Chorus", { 3.0, 7.0 } }, { "Triad Wide", { -4.0, 3.0, 7.0 } },
    };
    return modes;
}

void lowBandAndLevelTables (bool lowBand, bool level)
{
    const std::vector<double> rates =
        quick ? std::vector<double>{ 48000.0 } : std::vector<double>{ 44100.0, 48000.0, 96000.0 };
    const float sungHz = 220.0f;
    for (const double rate : rates)
        for (const bool live : { true, false })
        {
            const auto input = singSteady (rate, sungHz, 1.3, 0.5f);
            const auto in =
                std::vector<float> (input.begin() + (int) (0.4 * rate), input.begin() + (int) (1.2 * rate));
            const double inputRms = rmsOf (in);
            std::printf (
                "\n## Lead voice by transpose, %.1f kHz, %s (A3 vowel \"a\", input peak %.1f dBFS)\n\n",
                rate / 1000.0, live ? "live" : "normal",
                dbOf (*std::max_element (input.begin(), input.end())));
            std::printf ("| transpose | DC (dB) | sub-30 Hz (dB) | sub-40 Hz (dB) | sub-30 peak (dBFS) | "
                         "level (dB) |\n"
                         "|---|---|---|---|---|---|\n");
            for (int st = -12; st <= 12; ++st)
            {
                if (quick && st % 2 != 0 && std::abs (st) != 5 && std::abs (st) != 7)
                    continue;
                Targets t;
                t.detectedHz = sungHz;
                t.targetHz = semitonesUp (sungHz, st);
                const auto run = runSteady (rate, live, input, t);
                const auto out = run.span (run.wet, 0.4, 1.2);
                const auto b30 = lowBandContent (out, rate, 30.0);
                const auto b40 = lowBandContent (out, rate, 40.0);
                std::printf ("| %+d | %.1f | %.1f | %.1f | %.1f | %+.2f |\n", st, b30.dcDb, b30.belowDb,
                             b40.belowDb, b30.peakDbfs, dbOf (rmsOf (out) / inputRms));
            }

            std::printf ("\n## Harmony voices by mode, %.1f kHz, %s (lead on A3, each voice alone)\n\n",
                         rate / 1000.0, live ? "live" : "normal");
            std::printf (
                "| mode | voice | interval | DC (dB) | sub-30 Hz (dB) | sub-40 Hz (dB) | level (dB) |\n"
                "|---|---|---|---|---|---|---|\n");
            for (const auto& mode : harmonyModes())
            {
                Targets t;
                t.detectedHz = t.targetHz = sungHz;
                t.harmonyCount = (int) mode.intervals.size();
                for (size_t v = 0; v < mode.intervals.size(); ++v)
                    t.harmonyHz[v] = semitonesUp (sungHz, mode.intervals[v]);
                for (int v = 0; v < t.harmonyCount; ++v)
                {
                    const auto run = runSteady (rate, live, input, isolateHarmonyVoice (t, v));
                    const auto out = run.span (run.left, 0.4, 1.2);
                    const auto b30 = lowBandContent (out, rate, 30.0);
                    const auto b40 = lowBandContent (out, rate, 40.0);
                    std::printf ("| %s | %d | %+g | %.1f | %.1f | %.1f | %+.2f |\n", mode.name, v + 1,
                                 mode.intervals[(size_t) v], b30.dcDb, b30.belowDb, b40.belowDb,
                                 dbOf (rmsOf (out) / inputRms));
                }
            }
            (void) lowBand;
            (void) level;
        }
}

//==============================================================================
void vibratoTable()
{
    std::printf (
        "\n## Infrasound on a vibrato (A3, 5.5 Hz, +-0.4 st, the detector following it), 48 kHz\n\n");
    std::printf (
        "| voice | shift | DC (dB) | below 8 Hz (dB) | below 15 Hz (dB) | below 30 Hz (dB) | level (dB) |\n"
        "|---|---|---|---|---|---|---|\n");
    const double rate = 48000.0;
    const float sung = 220.0f;
    const auto vibrato = [&] (int i)
    { return semitonesUp (sung, 0.4 * std::sin (2.0 * pi * 5.5 * (double) i / rate)); };
    std::vector<float> f0 ((size_t) (1.3 * rate));
    for (size_t i = 0; i < f0.size(); ++i)
        f0[i] = vibrato ((int) i);
    const auto input = singTrack (rate, f0, 0.5f);
    const double inputRms =
        rmsOf (std::vector<float> (input.begin() + (int) (0.4 * rate), input.begin() + (int) (1.2 * rate)));
    for (const bool harmony : { false, true })
        for (const int st : { -12, -7, -5, -3, -1, 1, 3, 5, 7, 12 })
        {
            const auto run = runShifter (rate, true, input,
                                         [&] (int i)
                                         {
                                             Targets t;
                                             t.detectedHz = vibrato (i);
                                             t.targetHz =
                                                 harmony ? t.detectedHz : semitonesUp (t.detectedHz, st);
                                             t.harmonyCount = harmony ? 1 : 0;
                                             t.harmonyHz = { semitonesUp (t.detectedHz, st), 0.0f, 0.0f };
                                             t.harmonyPan = { -1.0f, 0.0f, 0.0f };
                                             return t;
                                         });
            const auto out = run.span (harmony ? run.left : run.wet, 0.4, 1.2);
            std::printf ("| %s | %+d | %.1f | %.1f | %.1f | %.1f | %+.2f |\n", harmony ? "harmony 1" : "lead",
                         st, lowBandContent (out, rate, 30.0).dcDb, lowBandContent (out, rate, 8.0).belowDb,
                         lowBandContent (out, rate, 15.0).belowDb, lowBandContent (out, rate, 30.0).belowDb,
                         dbOf (rmsOf (out) / inputRms));
        }
}

//==============================================================================
void jitterTable()
{
    std::printf ("\n## Period jitter of the corrected voice on breathy vowels (48 kHz, live, +2 st)\n\n");
    std::printf ("| sung | breath | input (samples) | output (samples) | output, sung on target (samples) |\n"
                 "|---|---|---|---|---|\n");
    const double rate = 48000.0;
    for (const float hz : { 196.0f, 330.0f, 523.0f })
        for (const float breath : { 0.05f, 0.15f })
        {
            const auto input = singTrack (rate, std::vector<float> ((size_t) (1.4 * rate), hz), 0.3f,
                                          VoiceSynth::Vowel::A, 3, breath);
            const float target = semitonesUp (hz, 2.0);
            Targets t;
            t.detectedHz = hz;
            t.targetHz = target;
            const auto run = runSteady (rate, true, input, t);
            const auto ideal = singTrack (rate, std::vector<float> ((size_t) (1.4 * rate), target), 0.3f,
                                          VoiceSynth::Vowel::A, 3, breath);
            const auto span = [&] (const std::vector<float>& v)
            { return std::vector<float> (v.begin() + (int) (0.4 * rate), v.begin() + (int) (1.3 * rate)); };
            std::printf ("| %.0f Hz | %.2f | %.3f | %.3f | %.3f |\n", hz, breath,
                         periodJitterSamples (span (input), rate, hz),
                         periodJitterSamples (run.span (run.wet, 0.4, 1.3), rate, target),
                         periodJitterSamples (span (ideal), rate, target));
        }
}

//==============================================================================
void formantTable()
{
    std::printf ("\n## Formant shift with no pitch change (48 kHz, normal, 120 Hz vowel \"e\")\n\n");
    std::printf ("| formant (st) | measured pitch (Hz) | error (cents) |\n|---|---|---|\n");
    const double rate = 48000.0;
    const auto input = singSteady (rate, 120.0f, 1.4, 0.3f, VoiceSynth::Vowel::E);
    for (const float formant : { -12.0f, -6.0f, 6.0f, 9.0f, 11.0f, 12.0f })
    {
        Targets t;
        t.detectedHz = t.targetHz = 120.0f;
        t.formant = formant;
        const auto run = runSteady (rate, false, input, t);
        const float hz = medianPitch (run.span (run.wet, 0.4, 1.3), rate);
        std::printf ("| %+g | %.2f | %+.1f |\n", formant, hz, 1200.0 * std::log2 (hz / 120.0));
    }
}

//==============================================================================
void fidelityTable()
{
    std::printf ("\n## Fidelity against the ideal rendition (the same synthesis sung on the target)\n\n");
    std::printf (
        "| rate | mode | sung | shift | envelope distance (dB) | input's own (dB) | HNR out (dB) | HNR "
        "ideal (dB) |\n|---|---|---|---|---|---|---|---|\n");
    const std::vector<double> rates =
        quick ? std::vector<double>{ 48000.0 } : std::vector<double>{ 44100.0, 48000.0, 96000.0 };
    for (const double rate : rates)
        for (const bool live : { true, false })
            for (const double note : { 50.0, 57.0, 64.0, 69.0 })
                for (const double shift : { -0.4, 3.0, -5.0 })
                {
                    const float target = midiHz (note);
                    const float sung = semitonesUp (target, -shift);
                    const auto input = singSteady (rate, sung, 1.3, 0.3f, VoiceSynth::Vowel::A);
                    const auto ideal = singSteady (rate, target, 1.3, 0.3f, VoiceSynth::Vowel::A);
                    Targets t;
                    t.detectedHz = sung;
                    t.targetHz = target;
                    const auto run = runSteady (rate, live, input, t);
                    const auto out = run.span (run.wet, 0.4, 1.2);
                    const auto idealSpan = std::vector<float> (ideal.begin() + (int) (0.4 * rate),
                                                               ideal.begin() + (int) (1.2 * rate));
                    const auto inputSpan = std::vector<float> (input.begin() + (int) (0.4 * rate),
                                                               input.begin() + (int) (1.2 * rate));
                    std::printf (
                        "| %.1f kHz | %s | %.0f Hz | %+g | %.2f | %.2f | %.1f | %.1f |\n", rate / 1000.0,
                        live ? "live" : "normal", sung, shift, envelopeDistanceDb (out, idealSpan, rate),
                        envelopeDistanceDb (inputSpan, idealSpan, rate),
                        harmonicsToNoiseDb (out, rate, target), harmonicsToNoiseDb (idealSpan, rate, target));
                }
}
//==============================================================================
struct Limit
{
    const char* figure;
    double value, limit;
    bool atMost; // the figure must not exceed the limit (else: not fall below it)
};

/** The summary: the worst case of each figure over a small set of takes, against the limits
    that a fault of the shifter would break. */
int summaryCheck()
{
    std::vector<Limit> limits;
    const double rate = 48000.0;

    double worstDelay = 0.0;
    for (const bool live : { true, false })
        for (const float hz : { 80.0f, 150.0f, 330.0f, 1000.0f })
        {
            const float sung = semitonesUp (hz, -0.3);
            const auto take = stepTake (rate, sung, 96); // twice the steps: a steadier worst case
            Targets t;
            t.detectedHz = sung;
            t.targetHz = hz;
            t.harmonyCount = 1;
            t.harmonyHz = { semitonesUp (hz, 4.0), 0.0f, 0.0f };
            const auto run = runSteady (rate, live, take.input, t);
            const double lead = delayAgainstDry (take, run.wet, run.dry, run.latency, sung, hz).periods;
            const double harmony =
                delayAgainstDry (take, run.left, run.dry, run.latency, sung, t.harmonyHz[0]).periods;
            if (verbose)
                std::printf ("delay at %.0f Hz, %s: lead %+.3f, harmony %+.3f periods\n", hz,
                             live ? "live" : "normal", lead, harmony);
            worstDelay = std::max ({ worstDelay, std::abs (lead), std::abs (harmony) });
        }
    limits.push_back ({ "worst delay of lead and harmony behind dry (periods)", worstDelay, 0.15, true });

    const float sung = 220.0f;
    const auto input = singSteady (rate, sung, 1.3, 0.5f);
    const double inputRms =
        rmsOf (std::vector<float> (input.begin() + (int) (0.4 * rate), input.begin() + (int) (1.2 * rate)));
    double worstLow = -300.0, worstLevel = 0.0;
    for (const int st : { -12, -7, -5, -3, 3, 7, 12 })
    {
        Targets t;
        t.detectedHz = sung;
        t.targetHz = semitonesUp (sung, st);
        t.harmonyCount = 1;
        t.harmonyHz = { t.targetHz, 0.0f, 0.0f };
        t.harmonyPan = { -1.0f, 0.0f, 0.0f };
        const auto run = runSteady (rate, true, input, t);
        for (const auto* voice : { &run.wet, &run.left })
        {
            const auto out = run.span (*voice, 0.4, 1.2);
            worstLow = std::max (worstLow, lowBandContent (out, rate, 30.0).belowDb);
            worstLevel = std::max (worstLevel, std::abs (dbOf (rmsOf (out) / inputRms)));
        }
    }
    limits.push_back ({ "worst DC and sub-30 Hz content against the voice (dB)", worstLow, -80.0, true });
    limits.push_back ({ "worst level of a shifted voice against the input (dB)", worstLevel, 1.0, true });

    const auto vowel = singSteady (rate, 120.0f, 1.4, 0.3f, VoiceSynth::Vowel::E);
    Targets t;
    t.detectedHz = t.targetHz = 120.0f;
    t.formant = 12.0f;
    const auto run = runSteady (rate, false, vowel, t);
    const double cents = 1200.0 * std::log2 (medianPitch (run.span (run.wet, 0.4, 1.3), rate) / 120.0);
    limits.push_back (
        { "pitch error at formant +12 with no pitch change (cents)", std::abs (cents), 5.0, true });

    std::printf ("\n## Summary\n\n| figure | value | limit | |\n|---|---|---|---|\n");
    int broken = 0;
    for (const auto& l : limits)
    {
        const bool ok = l.atMost ? l.value <= l.limit : l.value >= l.limit;
        broken += ok ? 0 : 1;
        std::printf ("| %s | %.3f | %s %.2f | %s |\n", l.figure, l.value, l.atMost ? "<=" : ">=", l.limit,
                     ok ? "ok" : "BROKEN");
    }
    return broken == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp (argv[i], "--verbose") == 0)
            verbose = true;
        else if (std::strcmp (argv[i], "--check") == 0)
            checkOnly = true;
        else if (std::strcmp (argv[i], "--section") == 0 && i + 1 < argc)
            section = argv[++i];
    }
    std::printf ("# Velquist pitch shifter: sound-quality report%s\n", quick ? " (quick)" : "");
    if (checkOnly)
        return summaryCheck();
    if (wanted ("delay"))
        delayTable();
    if (wanted ("lowband") || wanted ("level"))
        lowBandAndLevelTables (wanted ("lowband"), wanted ("level"));
    if (wanted ("vibrato"))
        vibratoTable();
    if (wanted ("jitter"))
        jitterTable();
    if (wanted ("formant"))
        formantTable();
    if (wanted ("fidelity"))
        fidelityTable();
    return section.empty() ? summaryCheck() : 0;
}
