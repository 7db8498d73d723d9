// The pitch shifter's sound-quality report: synthetic takes from the renderer's voice synthesis
// through the shifter as the processor drives it, measured from outside and printed as tables.
// Recorded voices (the soundfont's sampled voices played by fluidsynth with known pitch) go
// through the whole processor at hard settings, side by side with x42's fat1 where the LV2
// bench host and fat1 are installed.
// Arguments: --quick (48 kHz only, fewer tones), --section NAME (delay, lowband, vibrato,
// formant, fidelity, recorded), --verbose (the delay of every tone), --check (only the summary:
// each figure against its limit; the exit code is 1 when one is broken), --trace TAKE LIVE RATE
// FAT1 (a recorded take's frames, input against output; with VELQUIST_TRACE_DETECTOR set, the
// detector's estimates of the input instead).

#include "ReferencePitchEstimator.h"
#include "dsp/PitchDetector.h"
#include "support/RecordedVoices.h"
#include "support/SoundQuality.h"
#include "support/WavFiles.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

namespace
{
using namespace velquist;
using namespace velquist::test::quality;

// These options are set while main() reads the arguments and are only read by the tables after
// that.
bool quick = false;
bool verbose = false;
bool checkOnly = false;
std::string section;

// With no --section given, every name is wanted, which makes the full report the default.
bool wanted (const char* name)
{
    return section.empty() || section == name;
}

// Equal temperament with note 69 at 440 Hz, twelve notes to the octave: note 57 gives 220 Hz.
// Fractions are allowed, as the delay table uses them.
float midiHz (double note)
{
    return (float) (440.0 * std::pow (2.0, (note - 69.0) / 12.0));
}

// Measures the pitch from the finished audio with the reference estimator, so the result does not
// lean on the shifter's own idea of the pitch.
float medianPitch (const std::vector<float>& x, double rate)
{
    const ReferencePitchEstimator estimator (rate);
    return ReferencePitchEstimator::medianFrequency (estimator.analyse (x.data(), (int) x.size()), 0.0,
                                                     1.0e9);
}

//==============================================================================
void delayTable()
{
    // Sings level steps slightly off the note, corrects them and times the shifted voices against
    // the dry path of the same run. The results are in periods as well as samples, because periods
    // can be compared across low and high notes.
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
            // Spreads the notes evenly and rounds them to whole semitones. The first is exactly 45
            // and the last exactly 76 for either count; the quick run gives 45, 51, 57, 64, 70 and
            // 76.
            for (int k = 0; k < count; ++k)
                notes.push_back (45.0 + std::round (31.0 * k / (count - 1))); // A2 .. E5
            notes.push_back (39.47); // 80 Hz (measured flat from there)
            notes.push_back (83.21); // 1 kHz
            double leadSum = 0.0, leadWorst = 0.0, harmonySum = 0.0, harmonyWorst = 0.0;
            double low = 0.0, high = 0.0;
            for (const double note : notes)
            {
                const float targetHz = midiHz (note);
                // Minus 0.3 semitones is the 30 cents flat named in the heading.
                const float sungHz = semitonesUp (targetHz, -0.3);
                const auto take = stepTake (rate, sungHz);
                Targets t;
                t.detectedHz = sungHz;
                t.targetHz = targetHz;
                t.harmonyCount = 1;
                // The harmony is set from the corrected note and not from the sung one, so it too
                // has to take out the 30 cents.
                t.harmonyHz = { semitonesUp (targetHz, 4.0), 0.0f, 0.0f };
                // One run yields the lead, the harmony and the dry path together, so both delays
                // are measured against the same reference.
                const auto run = runSteady (rate, live, take.input, t);
                const auto lead = delayAgainstDry (take, run.wet, run.dry, run.latency, sungHz, targetHz);
                const auto harmony =
                    delayAgainstDry (take, run.left, run.dry, run.latency, sungHz, t.harmonyHz[0]);
                // The sums keep their sign while the worst values drop it: delays of -0.1 and +0.1
                // periods average to 0 but still show a worst of 0.1.
                leadSum += lead.periods;
                harmonySum += harmony.periods;
                leadWorst = std::max (leadWorst, std::abs (lead.periods));
                harmonyWorst = std::max (harmonyWorst, std::abs (harmony.periods));
                if (verbose)
                    std::printf ("| | | %.1f Hz | %+.3f | | %+.3f | | %.1f |\n", targetHz, lead.periods,
                                 harmony.periods, lead.samples);
                // Comparing doubles for equality works here because both end notes come out of the
                // rounding as whole numbers.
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
    // A harmony mode as the table needs it. The number of intervals is the number of voices and
    // must not exceed three, the places there are in Targets::harmonyHz.
    const char* name;
    std::vector<double> intervals; // semitones from the lead, A minor around A3
};

const std::vector<Mode>& harmonyModes()
{
    // Built on the first call and kept for the rest of the program, so the reference handed out
    // stays valid.
    static const std::vector<Mode> modes{
        { "Octave Down", { -12.0 } }, { "Octave Up", { 12.0 } },      { "Power 5th", { 7.0 } },
        { "Duet 3rd", { 3.0 } },      { "Big Chorus", { 3.0, 7.0 } }, { "Triad Wide", { -4.0, 3.0, 7.0 } },
    };
    return modes;
}

// Runs a steady vowel through each transposition of the lead and then through each harmony voice
// alone, and measures what lies below the voice as well as the level. Rumble down there would come
// from the shifter, as a sung 220 Hz has no partials that low.
void lowBandAndLevelTables (bool lowBand, bool level)
{
    const std::vector<double> rates =
        quick ? std::vector<double>{ 48000.0 } : std::vector<double>{ 44100.0, 48000.0, 96000.0 };
    const float sungHz = 220.0f;
    for (const double rate : rates)
        for (const bool live : { true, false })
        {
            const auto input = singSteady (rate, sungHz, 1.3, 0.5f);
            // The window from 0.4 to 1.2 s leaves out the onset and the last tenth of a second, so
            // the figures describe the settled voice. The output is cut to the same window below.
            const auto in = secondsOf (input, rate, 0.4, 1.2);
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
                // The quick run keeps the even steps and, of the odd ones, the fourths and fifths
                // at 5 and 7 semitones: 17 of the 25 transpositions.
                if (quick && st % 2 != 0 && std::abs (st) != 5 && std::abs (st) != 7)
                    continue;
                Targets t;
                // The pitch is handed over as known, so an error of the detector cannot colour
                // these figures.
                t.detectedHz = sungHz;
                t.targetHz = semitonesUp (sungHz, st);
                const auto run = runSteady (rate, live, input, t);
                const auto out = run.span (run.wet, 0.4, 1.2);
                const auto b30 = lowBandContent (out, rate, 30.0);
                const auto b40 = lowBandContent (out, rate, 40.0);
                // The level is the output's RMS over the input's, so 0 dB means the shift left the
                // loudness unchanged.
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
                // The lead stays on its own pitch, so the only transposition in this table is that
                // of the harmony.
                t.detectedHz = t.targetHz = sungHz;
                t.harmonyCount = (int) mode.intervals.size();
                for (size_t v = 0; v < mode.intervals.size(); ++v)
                    t.harmonyHz[v] = semitonesUp (sungHz, mode.intervals[v]);
                for (int v = 0; v < t.harmonyCount; ++v)
                {
                    // Each voice of a mode gets a run of its own, as the voices of a chord could
                    // not be told apart in the sum. The voice is then read from the left channel.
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
    // A moving pitch makes the shifter change its period all the time, which the steady vowels
    // above do not show. Several cutoffs are listed to tell content near the vibrato rate of 5.5
    // Hz from what lies higher.
    std::printf (
        "\n## Infrasound on a vibrato (A3, 5.5 Hz, +-0.4 st, the detector following it), 48 kHz\n\n");
    std::printf (
        "| voice | shift | DC (dB) | below 8 Hz (dB) | below 15 Hz (dB) | below 30 Hz (dB) | level (dB) |\n"
        "|---|---|---|---|---|---|---|\n");
    const double rate = 48000.0;
    const float sung = 220.0f;
    // The pitch at sample i, swinging between about 215 and 225 Hz. It both drives the synthesis
    // and serves as the detected pitch, so the shifter sees a detector without lag or error.
    const auto vibrato = [&] (int i)
    { return semitonesUp (sung, 0.4 * std::sin (2.0 * pi * 5.5 * (double) i / rate)); };
    std::vector<float> f0 ((size_t) (1.3 * rate));
    for (size_t i = 0; i < f0.size(); ++i)
        f0[i] = vibrato ((int) i);
    const auto input = singTrack (rate, f0, 0.5f);
    const double inputRms = rmsOf (secondsOf (input, rate, 0.4, 1.2));
    // In the second pass the lead stays untransposed and the harmony voice carries the shift, so
    // the two ways through the shifter are tested with the same intervals.
    for (const bool harmony : { false, true })
        for (const int st : { -12, -7, -5, -3, -1, 1, 3, 5, 7, 12 })
        {
            const auto run = runShifter (rate, true, input,
                                         [&] (int i)
                                         {
                                             Targets t;
                                             t.detectedHz = vibrato (i);
                                             // The target follows the vibrato too, which keeps the
                                             // shift ratio constant: only the period changes, not
                                             // the interval.
                                             t.targetHz =
                                                 harmony ? t.detectedHz : semitonesUp (t.detectedHz, st);
                                             t.harmonyCount = harmony ? 1 : 0;
                                             t.harmonyHz = { semitonesUp (t.detectedHz, st), 0.0f, 0.0f };
                                             // Panned fully left, so the harmony can be read from
                                             // the left channel.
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
    // Breath noise disturbs the waveform from period to period. The table sets the jitter of the
    // shifted voice beside that of the input and that of the same voice sung directly on the
    // target.
    std::printf ("\n## Period jitter of the corrected voice on breathy vowels (48 kHz, live, +2 st)\n\n");
    std::printf ("| sung | breath | input (samples) | output (samples) | output, sung on target (samples) |\n"
                 "|---|---|---|---|---|\n");
    const double rate = 48000.0;
    for (const float hz : { 196.0f, 330.0f, 523.0f })
        for (const float breath : { 0.05f, 0.15f })
        {
            const auto input = singTrack (rate, std::vector<float> ((size_t) (1.4 * rate), hz), 0.3f,
                                          VoiceSynth::Vowel::A, 3, breath);
            // Two semitones up turns 196 Hz into 220 Hz.
            const float target = semitonesUp (hz, 2.0);
            Targets t;
            t.detectedHz = hz;
            t.targetHz = target;
            const auto run = runSteady (rate, true, input, t);
            // Same vowel, breath amount and variation number as the input, so the pitch is the one
            // thing that differs between the two syntheses.
            const auto ideal = singTrack (rate, std::vector<float> ((size_t) (1.4 * rate), target), 0.3f,
                                          VoiceSynth::Vowel::A, 3, breath);
            const auto span = [&] (const std::vector<float>& v) { return secondsOf (v, rate, 0.4, 1.3); };
            // Each signal is measured at its own pitch: the input at the sung one, the output and
            // the ideal at the target. Fair comparison is between the last two columns, since they
            // share a period length.
            std::printf ("| %.0f Hz | %.2f | %.3f | %.3f | %.3f |\n", hz, breath,
                         periodJitterSamples (span (input), rate, hz),
                         periodJitterSamples (run.span (run.wet, 0.4, 1.3), rate, target),
                         periodJitterSamples (span (ideal), rate, target));
        }
}

//==============================================================================
void formantTable()
{
    // Moves the formants while the target equals the sung pitch, so whatever pitch error is found
    // comes from the formant shift.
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
        // The error in cents from 120 Hz: a measured 120.35 Hz is about +5.0 cents.
        std::printf ("| %+g | %.2f | %+.1f |\n", formant, hz, 1200.0 * std::log2 (hz / 120.0));
    }
}

//==============================================================================
void fidelityTable()
{
    // Compares the shifted voice with the same synthesis sung on the target, both in its spectral
    // envelope and in its harmonics. The columns with the input's and the ideal's own distances
    // say how much of a figure is there without the shifter.
    std::printf ("\n## Fidelity against the ideal rendition (the same synthesis sung on the target)\n\n");
    std::printf (
        "| rate | mode | sung | shift | envelope distance (dB) | input's own (dB) | harmonic distance "
        "(dB) | ideal's own (dB) | HNR out (dB) | HNR ideal (dB) "
        "|\n|---|---|---|---|---|---|---|---|---|---|\n");
    const std::vector<double> rates =
        quick ? std::vector<double>{ 48000.0 } : std::vector<double>{ 44100.0, 48000.0, 96000.0 };
    for (const double rate : rates)
        for (const bool live : { true, false })
            for (const double note : { 50.0, 57.0, 64.0, 69.0 })
                for (const double shift : { -0.4, 3.0, -2.0, -5.0, -12.0 })
                {
                    const float target = midiHz (note);
                    // Works backwards from the target, so that every shift of a note ends on the
                    // same pitch. For note 57 and a shift of +3, the voice is sung at 185 Hz and
                    // raised to 220 Hz; for -0.4 it is sung slightly sharp.
                    const float sung = semitonesUp (target, -shift);
                    const auto input = singSteady (rate, sung, 1.3, 0.3f, VoiceSynth::Vowel::A);
                    const auto ideal = singSteady (rate, target, 1.3, 0.3f, VoiceSynth::Vowel::A);
                    Targets t;
                    t.detectedHz = sung;
                    t.targetHz = target;
                    const auto run = runSteady (rate, live, input, t);
                    const auto out = run.span (run.wet, 0.4, 1.2);
                    const auto idealSpan = secondsOf (ideal, rate, 0.4, 1.2);
                    const auto inputSpan = secondsOf (input, rate, 0.4, 1.2);
                    // The same ideal sung again with other breath noise: the harmonic distance's floor.
                    const auto again = singTrack (rate, std::vector<float> ((size_t) (1.3 * rate), target),
                                                  0.3f, VoiceSynth::Vowel::A, 4);
                    const auto againSpan = secondsOf (again, rate, 0.4, 1.2);
                    std::printf (
                        "| %.1f kHz | %s | %.0f Hz | %+g | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f |\n",
                        rate / 1000.0, live ? "live" : "normal", sung, shift,
                        envelopeDistanceDb (out, idealSpan, rate),
                        envelopeDistanceDb (inputSpan, idealSpan, rate),
                        harmonicDistanceDb (out, idealSpan, rate, target),
                        harmonicDistanceDb (againSpan, idealSpan, rate, target),
                        harmonicsToNoiseDb (out, rate, target), harmonicsToNoiseDb (idealSpan, rate, target));
                }
}

//==============================================================================
/** x42's fat1, run as a black box where it is installed, by the LV2 bench's host next to this
    program (velquist-lv2-bench --apply, which takes off the latency fat1 reports): at its
    hardest (correction 1, fast mode, no bias, every note a target). Empty when it cannot run. */
std::vector<float> fat1Hard (const std::vector<float>& input, double rate)
{
    // The bench host is looked for beside the running program. Without it the result is empty, and
    // recordedTable() then leaves out the fat1 row.
    const auto host = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                          .getSiblingFile ("velquist-lv2-bench");
    if (!host.existsAsFile())
        return {};
    // createTempFile() only picks an unused name, so the directory has to be made before files can
    // go into it.
    const auto folder = juce::File::createTempFile ("velquist-fat1");
    folder.createDirectory();
    const auto in = folder.getChildFile ("in.wav"), out = folder.getChildFile ("out.wav");
    juce::AudioBuffer<float> buffer (1, (int) input.size());
    buffer.copyFrom (0, 0, input.data(), (int) input.size());
    std::vector<float> result;
    if (velquist::test::writeWav (in, buffer, rate))
    {
        // Passed as a list of arguments and not as one command line, so spaces in the paths need
        // no quoting.
        juce::StringArray command{ host.getFullPathName(), "--apply",  in.getFullPathName(),
                                   out.getFullPathName(),  "--plugin", "http://gareus.org/oss/lv2/fat1" };
        // Each string becomes a --control of its own. They must come after --plugin, because the
        // host gives a control to the plug-in named before it.
        for (const char* control : { "mode=0", "corr=1", "bias=0", "filter=0.02", "fastmode=1" })
            command.addArray ({ "--control", control });
        juce::ChildProcess process;
        // Flags of 0 ask for none of the child's output. The child gets two minutes, and its exit
        // code is looked at only once it has finished; a timeout or a code other than 0 leaves the
        // result empty.
        if (process.start (command, 0) && process.waitForProcessToFinish (120000) &&
            process.getExitCode() == 0)
        {
            const auto output = velquist::test::readWav (out);
            if (output.getNumSamples() > 0)
                result.assign (output.getReadPointer (0), output.getReadPointer (0) + output.getNumSamples());
        }
    }
    // Reached whether or not the child succeeded, so no temporary files stay behind.
    folder.deleteRecursively();
    return result;
}

// Prints one recorded take frame by frame to look into a single figure of the table. The take is
// given by its index in standardTakes(), which has to be a valid one.
void traceTake (int which, bool live, double rate, bool useFat1)
{
    namespace rec = velquist::test::recorded;
    auto take = rec::standardTakes()[(size_t) which];
    auto in = rec::render (take, rate);
    std::vector<float> out;
    if (useFat1)
    {
        out = fat1Hard (in, rate);
    }
    else
        out = rec::correctHard (in, rate, live);
    if (std::getenv ("VELQUIST_TRACE_DETECTOR") != nullptr)
    {
        // A fresh detector is fed the input sample by sample and prints a line whenever
        // pushSample() reports a new estimate. The cents are on an absolute scale of 100 per MIDI
        // note, so 440 Hz reads 6900 and 220 Hz reads 5700; unvoiced estimates print 0.
        PitchDetector detector;
        detector.prepare (rate);
        for (size_t i = 0; i < in.size(); ++i)
            if (detector.pushSample (in[i]))
                std::printf ("det %.4f %d %.2f\n", (double) i / rate, (int) detector.voiced,
                             detector.voiced ? 1200.0 * std::log2 (detector.frequencyHz / 440.0) + 6900.0
                                             : 0.0);
        return;
    }
    auto fi = rec::framesOf (in, rate), fo = rec::framesOf (out, rate);
    for (size_t i = 0; i < fi.size(); ++i)
    {
        double t = fi[i].timeSeconds;
        const rec::Note* note = nullptr;
        // Each note's span is widened by 50 ms at both ends to show its onset and release. Where
        // two widened spans overlap, the later note in the list wins, because the loop does not
        // stop at the first match.
        for (auto& n : take.lead())
            if (t >= n.start - 0.05 && t < n.start + n.length + 0.05)
                note = &n;
        // Frames that belong to no note have nothing to be measured against.
        if (!note)
            continue;
        // Cents from the note in question: 222 Hz against note 57 is +15.7. A frame without a
        // pitch gives -9999, which cannot be mistaken for a real deviation.
        auto c = [&] (float hz)
        { return hz > 0 ? 1200 * std::log2 (hz / (440 * std::pow (2, (note->midi - 69) / 12.0))) : -9999; };
        std::printf ("%.3f %d in %.1f (sung %.1f) out %d %.2f cl %.2f %.1fdB\n", t, note->midi,
                     c (fi[i].frequencyHz), note->centsAt (t - note->start), (int) fo[i].voiced,
                     c (fo[i].frequencyHz), fo[i].clarity, fo[i].levelDb);
    }
}

void recordedTable()
{
    namespace rec = velquist::test::recorded;
    std::printf ("\n## Recorded voices at hard settings (MuseScore General through fluidsynth)\n\n");
    // An empty reason means that the recorded voices can be rendered; otherwise it is the text to
    // print.
    const auto reason = rec::unavailableReason();
    if (reason.isNotEmpty())
    {
        std::printf ("Skipped: %s.\n", reason.toRawUTF8());
        return;
    }
    std::printf (
        "Cents from the note: median over the steady parts of every note, and the worst note's median; "
        "settling: input sounding to output held within 10 cents, median / slowest note.\n\n");
    std::printf (
        "| rate | take | input vs sung (cents) | corrector | median (cents) | worst note | settle median / "
        "slowest (ms) | octave errors |\n|---|---|---|---|---|---|---|---|\n");
    const std::vector<double> rates =
        quick ? std::vector<double>{ 48000.0 } : std::vector<double>{ 44100.0, 48000.0, 96000.0 };
    for (const double rate : rates)
        for (const auto& take : rec::standardTakes())
        {
            const auto input = rec::render (take, rate);
            // A take that fails to render gets a row saying so, and the others still run.
            if (input.empty())
            {
                std::printf ("| %.1f kHz | %s | (fluidsynth failed) |\n", rate / 1000.0, take.name.c_str());
                continue;
            }
            // How far the recorded input itself lies from the pitch it was meant to have. It is
            // printed beside each corrector's result, as deviations of that size say little about
            // the corrector.
            const double floor = rec::inputMedianCentsFromSung (take, input, rate);
            // Shared by the correctors, so that each is measured in the same way. The input goes
            // in along with the output because settling is counted from the moment the input
            // sounds.
            const auto row = [&] (const char* who, const std::vector<float>& output)
            {
                const auto f = rec::measure (take, input, output, rate);
                std::printf ("| %.1f kHz | %s | %.2f | %s | %.2f | %.2f | %.0f / %.0f | %d |\n",
                             rate / 1000.0, take.name.c_str(), floor, who, f.medianCents, f.worstNoteCents,
                             f.medianSettleMs, f.settleMs, f.octaveErrors);
            };
            row ("Velquist live", rec::correctHard (input, rate, true));
            row ("Velquist normal", rec::correctHard (input, rate, false));
            // Rendered once per take and without a mode, so there is one fat1 row beside the two
            // of Velquist.
            const auto fat1 = fat1Hard (input, rate);
            if (!fat1.empty())
                row ("fat1", fat1);
        }
}
//==============================================================================
struct Limit
{
    // Only a pointer is kept, so the text must live until the summary is printed. Literals do;
    // names put together at run time need an owner, which is the deque in summaryCheck().
    const char* figure;
    double value, limit;
    bool atMost; // the figure must not exceed the limit (else: not fall below it)
};

/** The summary: the worst case of each figure over a small set of takes, against the limits
    that a fault of the shifter would break. */
int summaryCheck()
{
    // Each block below reduces its runs to one worst value and adds it with its limit; the loop at
    // the end judges them together, so one broken figure does not hide the others.
    std::vector<Limit> limits;
    const double rate = 48000.0;

    // Starting from 0 is right for values taken without their sign, since none can be lower.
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
            // Lead and harmony share one limit, so the larger of the two in any run decides.
            worstDelay = std::max ({ worstDelay, std::abs (lead), std::abs (harmony) });
        }
    // Counting in periods lets one limit serve the whole range: 0.15 of a period is about 1.9 ms
    // at 80 Hz and 0.15 ms at 1 kHz.
    limits.push_back ({ "worst delay of lead and harmony behind dry (periods)", worstDelay, 0.15, true });

    const float sung = 220.0f;
    const auto input = singSteady (rate, sung, 1.3, 0.5f);
    const double inputRms = rmsOf (secondsOf (input, rate, 0.4, 1.2));
    // The low-band figure is a negative number of decibels, so it starts far below any expected
    // reading; from 0 the maximum could never pick one up.
    double worstLow = -300.0, worstLevel = 0.0;
    for (const int st : { -12, -7, -5, -3, 3, 7, 12 })
    {
        Targets t;
        t.detectedHz = sung;
        t.targetHz = semitonesUp (sung, st);
        t.harmonyCount = 1;
        // The harmony gets the same target as the lead, so one run tests both voices at the same
        // shift, the lead in wet and the harmony on the left.
        t.harmonyHz = { t.targetHz, 0.0f, 0.0f };
        t.harmonyPan = { -1.0f, 0.0f, 0.0f };
        const auto run = runSteady (rate, true, input, t);
        for (const auto* voice : { &run.wet, &run.left })
        {
            const auto out = run.span (*voice, 0.4, 1.2);
            // The highest reading is the worst: of -92 and -85 dB, -85 stays.
            worstLow = std::max (worstLow, lowBandContent (out, rate, 30.0).belowDb);
            // The sign is dropped, as a voice 1.4 dB too quiet is as wrong as one 1.4 dB too loud.
            worstLevel = std::max (worstLevel, std::abs (dbOf (rmsOf (out) / inputRms)));
        }
    }
    limits.push_back ({ "worst DC and sub-30 Hz content against the voice (dB)", worstLow, -80.0, true });
    limits.push_back ({ "worst level of a shifted voice against the input (dB)", worstLevel, 1.0, true });

    const auto vowel = singSteady (rate, 120.0f, 1.4, 0.3f, VoiceSynth::Vowel::E);
    Targets t;
    t.detectedHz = t.targetHz = 120.0f;
    // One octave up is the far end of the range that formantTable() covers, and the target equals
    // the sung pitch, so any deviation is an error.
    t.formant = 12.0f;
    const auto run = runSteady (rate, false, vowel, t);
    const double cents = 1200.0 * std::log2 (medianPitch (run.span (run.wet, 0.4, 1.3), rate) / 120.0);
    limits.push_back (
        { "pitch error at formant +12 with no pitch change (cents)", std::abs (cents), 5.0, true });

    // High voices, where grains off the period's power lost the upper harmonics, and a low one
    // taken down, where two-period Hann grains flattened the formants.
    double worstExcess = -300.0;
    struct Shifted
    {
        double note, shift;
    };
    for (const auto [note, shift] : { Shifted{ 64.0, -5.0 }, Shifted{ 64.0, -0.4 }, Shifted{ 50.0, -5.0 } })
    {
        const float target = midiHz (note);
        const auto ideal =
            secondsOf (singSteady (rate, target, 1.3, 0.3f, VoiceSynth::Vowel::A), rate, 0.4, 1.2);
        Targets shifted;
        shifted.detectedHz = semitonesUp (target, -shift);
        shifted.targetHz = target;
        const auto offTarget = singSteady (rate, shifted.detectedHz, 1.3, 0.3f, VoiceSynth::Vowel::A);
        // The distance the input has before any shifting, taken once per case because it is the
        // same for both modes.
        const double inputsOwn = envelopeDistanceDb (secondsOf (offTarget, rate, 0.4, 1.2), ideal, rate);
        for (const bool live : { true, false })
        {
            const auto out = runSteady (rate, live, offTarget, shifted);
            // Only what the shifter adds counts: with 1.20 dB for the input, an output at 1.25 dB
            // is within the limit of 0.1 and one at 1.35 dB is not.
            worstExcess = std::max (
                worstExcess, envelopeDistanceDb (out.span (out.wet, 0.4, 1.2), ideal, rate) - inputsOwn);
        }
    }
    limits.push_back (
        { "worst envelope distance to the ideal beyond the input's own (dB)", worstExcess, 0.1, true });

    // Recorded voices at hard settings (48 kHz, live): skipped, not failed, without fluidsynth
    // or the soundfont. The limits hold today's figures with a margin that the faults mended so
    // far would break (octave-off frames and scattered low notes from marks jumping between
    // crests, a choir's detector taking the octave); the goals are 1 cent on steady notes, 40 ms
    // settling on low ones and 4 cents on the choir.
    namespace rec = velquist::test::recorded;
    const auto reason = rec::unavailableReason();
    std::deque<std::string> names; // a deque keeps each name where the limits point
    // Joins the take's name and the figure into one label. Every limit added this way is an upper
    // one.
    const auto add = [&] (const std::string& take, const char* figure, double value, double limit)
    {
        names.push_back (take + ": " + figure);
        limits.push_back ({ names.back().c_str(), value, limit, true });
    };
    if (reason.isNotEmpty())
        std::printf ("\nRecorded voices skipped: %s.\n", reason.toRawUTF8());
    else
        for (const auto& take : rec::standardTakes())
        {
            // rfind() from position 0 can only match at the start, so these ask whether the name
            // begins with the word. The kind of take then picks the limits below.
            const bool steadyTake = take.name.rfind ("steady", 0) == 0,
                       lowTake = take.name.rfind ("low", 0) == 0,
                       choirTake = take.name.rfind ("choir", 0) == 0;
            // Takes of other kinds appear in the recorded table but have no limit here.
            if (!steadyTake && !lowTake && !choirTake)
                continue;
            const auto take48 = rec::render (take, rate);
            // Rendered and corrected once, and the figures below all come from this one
            // measurement.
            const auto f = rec::measure (take, take48, rec::correctHard (take48, rate, true), rate);
            add (take.name, "median distance from the note at hard settings (cents)", f.medianCents,
                 steadyTake ? 1.0
                 : lowTake  ? 1.6
                            : 4.5);
            add (take.name, "worst note's median distance (cents)", f.worstNoteCents,
                 steadyTake ? 1.2
                 : lowTake  ? 2.2
                            : 7.5);
            // The choir is held to the two figures in cents alone, without limits on octave errors
            // or settling.
            if (!choirTake)
            {
                // A limit of 0 means that a single such frame breaks the check.
                add (take.name, "output frames an octave off (count)", (double) f.octaveErrors, 0.0);
                add (take.name, "median settling onto the note (ms)", f.medianSettleMs,
                     lowTake ? 40.0 : 150.0);
                add (take.name, "slowest note's settling onto the note (ms)", f.settleMs,
                     lowTake ? 50.0 : 250.0);
            }
        }

    std::printf ("\n## Summary\n\n| figure | value | limit | |\n|---|---|---|---|\n");
    int broken = 0;
    for (const auto& l : limits)
    {
        // A value that is not a number fails either comparison and so counts as broken.
        const bool ok = l.atMost ? l.value <= l.limit : l.value >= l.limit;
        broken += ok ? 0 : 1;
        std::printf ("| %s | %.3f | %s %.2f | %s |\n", l.figure, l.value, l.atMost ? "<=" : ">=", l.limit,
                     ok ? "ok" : "BROKEN");
    }
    // Becomes the exit code of the program, so a script can act on the result without reading the
    // table.
    return broken == 0 ? 0 : 1;
}
} // namespace

// Reads the options first and then prints the tables in a fixed order, whatever the order of the
// arguments. Arguments it does not know, or that lack their values, are passed over without a
// message.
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
        else if (std::strcmp (argv[i], "--trace") == 0 && i + 4 < argc)
        {
            // Runs as soon as it is met and ends the program, so its output has no report heading
            // and options after it are not read.
            traceTake (std::atoi (argv[i + 1]), std::atoi (argv[i + 2]) != 0, std::atof (argv[i + 3]),
                       std::atoi (argv[i + 4]) != 0);
            return 0;
        }
        else if (std::strcmp (argv[i], "--section") == 0 && i + 1 < argc)
            section = argv[++i];
    }
    std::printf ("# Velquist pitch shifter: sound-quality report%s\n", quick ? " (quick)" : "");
    // Goes ahead of the sections, so --check wins over a --section given with it.
    if (checkOnly)
        return summaryCheck();
    if (wanted ("delay"))
        delayTable();
    // Two section names lead to the same function, which is called once even when both are wanted.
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
    if (wanted ("recorded"))
        recordedTable();
    // The limits are checked only in a full report. With a single section the exit code is 0
    // whatever its table shows.
    return section.empty() ? summaryCheck() : 0;
}
