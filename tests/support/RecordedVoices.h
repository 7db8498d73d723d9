#pragma once

// Recorded voices with exactly known pitch, shared by the tests and the sound report: the
// sampled "Voice Oohs" and "Choir Aahs" of the MuseScore General soundfont, played by
// fluidsynth from MIDI files written here, with pitch bends that detune, scoop and vibrate
// each note by a known amount. The corrected pitch is measured frame by frame with the
// renderer's reference estimator against the note each take should land on.

#include "ProcessorHarness.h"
#include "ReferencePitchEstimator.h"
#include "WavFiles.h"
#include "processor/ParameterIds.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace velquist::test::recorded
{

inline constexpr int voiceOohs = 53; // General MIDI programs, from 0
inline constexpr int choirAahs = 52;

/** One sung note of one voice: its MIDI note, detuned by a fixed amount, optionally scooped up
    from below at its start and with a vibrato after the scoop. */
struct Note
{
    double start = 0.0, length = 1.0; ///< seconds
    int midi = 60;
    double detuneCents = 0.0;
    double scoopCents = 0.0, scoopSeconds = 0.0; ///< starts this far below, glides up over this time
    double vibratoCents = 0.0, vibratoHz = 5.5;  ///< peak depth

    /** The sung pitch in cents from the MIDI note at a time into the note. */
    double centsAt (double t) const
    {
        double cents = detuneCents;
        if (t < scoopSeconds)
            cents -= scoopCents * 0.5 * (1.0 + std::cos (3.14159265358979323846 * t / scoopSeconds));
        if (vibratoCents != 0.0)
            cents += vibratoCents * std::sin (2.0 * 3.14159265358979323846 * vibratoHz * t);
        return cents;
    }
};

/** A take: one or more voices (a choir) singing the same notes in unison, each voice detuned
    its own way; every voice on its own MIDI channel so that its bends are its own. */
struct Take
{
    std::string name;
    int program = voiceOohs;
    std::vector<std::vector<Note>> voices;
    double seconds = 0.0;

    const std::vector<Note>& lead() const { return voices.front(); }
};

/** The takes the report and the tests measure: steady notes detuned 20-45 cents either way,
    low notes from C3 to G3, vibrato, scoops, and a choir of four voices. Notes lie in C major
    and their detunes are below half a semitone, so the note to land on is the MIDI note. */
inline std::vector<Take> standardTakes()
{
    std::vector<Take> takes;
    const auto sequence = [] (const std::vector<std::pair<int, double>>& notes, double length, double gap)
    {
        std::vector<Note> out;
        double t = 0.3;
        for (const auto& [midi, cents] : notes)
        {
            Note n;
            n.start = t;
            n.length = length;
            n.midi = midi;
            n.detuneCents = cents;
            out.push_back (n);
            t += length + gap;
        }
        return out;
    };
    const auto end = [] (const std::vector<Note>& notes)
    { return notes.back().start + notes.back().length + 0.4; };

    Take steady{ "steady \"oo\"", voiceOohs, {}, 0.0 };
    steady.voices.push_back (sequence ({ { 64, 25.0 },
                                         { 67, -32.0 },
                                         { 69, 41.0 },
                                         { 62, -44.0 },
                                         { 72, 20.0 },
                                         { 65, -27.0 },
                                         { 71, 36.0 } },
                                       1.0, 0.25));
    steady.seconds = end (steady.lead());
    takes.push_back (steady);

    Take low{ "low \"oo\" C3-G3", voiceOohs, {}, 0.0 };
    low.voices.push_back (sequence (
        { { 48, 30.0 }, { 50, -38.0 }, { 52, 22.0 }, { 53, -45.0 }, { 55, 34.0 }, { 48, -25.0 } }, 1.0, 0.3));
    low.seconds = end (low.lead());
    takes.push_back (low);

    Take vibrato{ "vibrato \"oo\"", voiceOohs, {}, 0.0 };
    vibrato.voices.push_back (sequence ({ { 60, 28.0 }, { 67, -35.0 }, { 64, 40.0 } }, 1.6, 0.3));
    for (auto& n : vibrato.voices.front())
    {
        n.vibratoCents = 30.0;
        n.vibratoHz = 5.5;
    }
    vibrato.seconds = end (vibrato.lead());
    takes.push_back (vibrato);

    Take scoops{ "scoops \"oo\"", voiceOohs, {}, 0.0 };
    scoops.voices.push_back (
        sequence ({ { 62, -25.0 }, { 69, 30.0 }, { 65, 22.0 }, { 57, -40.0 } }, 1.2, 0.3));
    for (auto& n : scoops.voices.front())
    {
        n.scoopCents = 150.0;
        n.scoopSeconds = 0.15;
    }
    scoops.seconds = end (scoops.lead());
    takes.push_back (scoops);

    // A small choir: four voices on the same notes, spread about a common detune.
    Take choir{ "choir \"aah\"", choirAahs, {}, 0.0 };
    const auto base = sequence ({ { 60, 30.0 }, { 64, -28.0 }, { 67, 35.0 }, { 57, -32.0 } }, 1.4, 0.3);
    for (const double spread : { -6.0, 4.0, 9.0, -3.0 })
    {
        auto voice = base;
        for (auto& n : voice)
            n.detuneCents += spread;
        choir.voices.push_back (voice);
    }
    choir.seconds = end (choir.lead());
    takes.push_back (choir);
    return takes;
}

/** The take as a standard MIDI file: a pitch-bend range of 2 semitones on every channel,
    bends every 5 ms where the pitch moves and once before each steady note. */
inline juce::MidiFile midiFileOf (const Take& take)
{
    constexpr int ticksPerSecond = 960; // 480 ticks a beat at the default 120 beats a minute
    juce::MidiMessageSequence track;
    const auto at = [&] (juce::MidiMessage m, double seconds)
    {
        m.setTimeStamp (std::round (std::max (0.0, seconds) * ticksPerSecond));
        track.addEvent (m);
    };
    const auto bend = [] (double cents)
    { return std::clamp ((int) std::lround (8192.0 + cents / 200.0 * 8192.0), 0, 16383); };
    for (size_t v = 0; v < take.voices.size(); ++v)
    {
        const int channel = (int) v + 1;
        at (juce::MidiMessage::programChange (channel, take.program), 0.0);
        at (juce::MidiMessage::controllerEvent (channel, 7, 100), 0.0); // the voices' level
        at (juce::MidiMessage::controllerEvent (channel, 91, 0), 0.0);  // no reverb
        at (juce::MidiMessage::controllerEvent (channel, 93, 0), 0.0);  // no chorus
        at (juce::MidiMessage::controllerEvent (channel, 101, 0), 0.0); // RPN 0: bend range
        at (juce::MidiMessage::controllerEvent (channel, 100, 0), 0.0);
        at (juce::MidiMessage::controllerEvent (channel, 6, 2), 0.0);
        at (juce::MidiMessage::controllerEvent (channel, 38, 0), 0.0);
        for (const auto& n : take.voices[v])
        {
            at (juce::MidiMessage::pitchWheel (channel, bend (n.centsAt (0.0))), n.start - 0.05);
            at (juce::MidiMessage::noteOn (channel, n.midi, (juce::uint8) 100), n.start);
            if (n.scoopSeconds > 0.0 || n.vibratoCents != 0.0)
                for (double t = 0.005; t < n.length; t += 0.005)
                    at (juce::MidiMessage::pitchWheel (channel, bend (n.centsAt (t))), n.start + t);
            at (juce::MidiMessage::noteOff (channel, n.midi), n.start + n.length);
        }
    }
    at (juce::MidiMessage::endOfTrack(), take.seconds);
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerSecond / 2);
    file.addTrack (track);
    return file;
}

/** The soundfont: $VELQUIST_SOUNDFONT, else where Debian's musescore-general-soundfont puts it. */
inline juce::File soundfont()
{
    const auto variable = juce::SystemStats::getEnvironmentVariable ("VELQUIST_SOUNDFONT", {});
    if (variable.isNotEmpty())
        return juce::File (variable);
    for (const char* path :
         { "/usr/share/sounds/sf3/MuseScore_General.sf3", "/usr/share/sounds/sf2/MuseScore_General.sf2" })
        if (juce::File (path).existsAsFile())
            return juce::File (path);
    return {};
}

/** Why recorded takes cannot be made here, or empty when they can. */
inline juce::String unavailableReason()
{
    if (soundfont() == juce::File())
        return "the MuseScore General soundfont is not installed (musescore-general-soundfont)";
    juce::ChildProcess probe;
    if (!probe.start (juce::StringArray{ "fluidsynth", "--version" }) ||
        !probe.waitForProcessToFinish (20000) || probe.getExitCode() != 0)
        return "fluidsynth is not installed";
    return {};
}

/** The take played by fluidsynth at a rate, mono (its left channel), without reverb or chorus;
    empty when it cannot be made. */
inline std::vector<float> render (const Take& take, double sampleRate)
{
    const auto folder = juce::File::createTempFile ("velquist-recorded");
    folder.createDirectory();
    const auto midi = folder.getChildFile ("take.mid");
    const auto wav = folder.getChildFile ("take.wav");
    {
        juce::FileOutputStream stream (midi);
        if (!stream.openedOk() || !midiFileOf (take).writeTo (stream))
            return {};
    }
    juce::ChildProcess synth;
    const juce::StringArray command{ "fluidsynth",
                                     "-ni",
                                     "-q",
                                     "-R",
                                     "0",
                                     "-C",
                                     "0",
                                     "-g",
                                     "0.5",
                                     "-T",
                                     "wav",
                                     "-r",
                                     juce::String ((int) sampleRate),
                                     "-F",
                                     wav.getFullPathName(),
                                     soundfont().getFullPathName(),
                                     midi.getFullPathName() };
    std::vector<float> out;
    if (synth.start (command, 0) && synth.waitForProcessToFinish (120000) && synth.getExitCode() == 0)
    {
        const auto buffer = readWav (wav);
        const auto length = std::min ((int) (take.seconds * sampleRate), buffer.getNumSamples());
        if (buffer.getNumChannels() > 0 && length > 0)
            out.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
    }
    folder.deleteRecursively();
    return out;
}

//==============================================================================
/** Velquist at its hardest correction: retune 0, full amount, no humanize, chromatic (every
    note a target), every effect off; output lined up with the input (latency taken off). */
inline std::vector<float> correctHard (const std::vector<float>& input, double sampleRate, bool lowLatency)
{
    namespace id = ParameterIds;
    ProcessorHarness harness (1, 2, sampleRate, 256);
    harness.turnEffectsOff();
    harness.setParameter (id::scaleType, 0.0f);
    harness.setParameter (id::rootNote, 0.0f);
    harness.setParameter (id::amount, 100.0f);
    harness.setParameter (id::humanize, 0.0f);
    harness.setParameter (id::retuneSpeed, 0.0f);
    harness.setParameter (id::mix, 100.0f);
    harness.setParameter (id::lowLatency, lowLatency ? 1.0f : 0.0f);
    harness.prepare();
    const int latency = harness.processor.getLatencySamples();
    auto padded = input;
    padded.resize (input.size() + (size_t) latency, 0.0f);
    const auto out = harness.run ({ padded });
    return { out[0].begin() + latency, out[0].end() };
}

//==============================================================================
/** What the corrected pitch of a take came to, over its notes. */
struct Figures
{
    double medianCents = 0.0;    ///< median distance of the steady parts from the note
    double worstNoteCents = 0.0; ///< the worst note's median distance
    double settleMs = 0.0;       ///< the slowest note's settling onto the note (see below)
    double medianSettleMs = 0.0;
    int octaveErrors = 0; ///< output frames over half an octave from the note (see measure)
    int frames = 0;       ///< frames measured in the steady parts
};

/** Frames of a signal from the reference estimator (46 ms frames, 5 ms apart). */
inline std::vector<ReferencePitchEstimator::Frame> framesOf (const std::vector<float>& signal,
                                                             double sampleRate)
{
    ReferencePitchEstimator::Settings settings;
    settings.hopSeconds = 0.005;
    const ReferencePitchEstimator estimator (sampleRate, settings);
    return estimator.analyse (signal.data(), (int) signal.size());
}

/** Measures a corrected take against its notes. The steady part of a note starts 0.25 s in
    (after any scoop) and ends 0.1 s before its end. Settling is the time from the input's first
    frame near its sung pitch (within 25 cents: the sample has begun to sound) and nearer to its
    note than to the next (within 48 cents: a sampled attack may begin closer to the next note,
    which a hard corrector then rightly takes) to the first of ten
    output frames in a row (50 ms) within 10 cents of the note. An octave error is an output
    frame over half an octave from the note where the input's frame is within a semitone of
    its sung pitch (so that the estimator's own errors on the material do not count). */
inline Figures measure (const Take& take, const std::vector<float>& input, const std::vector<float>& output,
                        double sampleRate)
{
    const auto in = framesOf (input, sampleRate);
    const auto out = framesOf (output, sampleRate);
    const auto centsOf = [] (float hz, double midi)
    { return 1200.0 * std::log2 ((double) hz / (440.0 * std::pow (2.0, (midi - 69.0) / 12.0))); };
    constexpr int settledRun = 10;
    Figures f;
    std::vector<double> all, settles;
    for (const auto& n : take.lead())
    {
        const double steadyFrom = n.start + std::max (0.25, n.scoopSeconds + 0.1);
        const double steadyTo = n.start + n.length - 0.1;
        std::vector<double> note;
        double inputOnset = -1.0, settled = -1.0, runStart = 0.0;
        int run = 0;
        for (size_t i = 0; i < out.size() && i < in.size(); ++i)
        {
            const double t = out[i].timeSeconds;
            if (t < n.start || t >= steadyTo)
                continue;
            const double inputCents = in[i].voiced ? centsOf (in[i].frequencyHz, n.midi) : 1.0e9;
            const bool inputOnPitch =
                std::abs (inputCents - n.centsAt (t - n.start)) < 25.0 && std::abs (inputCents) < 48.0;
            if (inputOnset < 0.0 && inputOnPitch)
                inputOnset = t;
            const double cents = out[i].voiced ? centsOf (out[i].frequencyHz, n.midi) : 1.0e9;
            if (settled < 0.0 && inputOnset >= 0.0)
            {
                run = std::abs (cents) < 10.0 ? run + 1 : 0;
                if (run == 1)
                    runStart = t;
                if (run == settledRun)
                    settled = runStart;
            }
            if (out[i].voiced && std::abs (cents) > 600.0 && in[i].voiced &&
                std::abs (centsOf (in[i].frequencyHz, n.midi) - n.centsAt (t - n.start)) < 100.0)
                ++f.octaveErrors;
            if (t >= steadyFrom && out[i].voiced)
                note.push_back (std::abs (cents));
        }
        if (!note.empty())
        {
            std::nth_element (note.begin(), note.begin() + (std::ptrdiff_t) (note.size() / 2), note.end());
            f.worstNoteCents = std::max (f.worstNoteCents, note[note.size() / 2]);
            all.insert (all.end(), note.begin(), note.end());
        }
        const double settle = settled < 0.0 || inputOnset < 0.0
                                  ? 1000.0 * (steadyTo - n.start)
                                  : 1000.0 * std::max (0.0, settled - inputOnset);
        settles.push_back (settle);
        f.settleMs = std::max (f.settleMs, settle);
    }
    f.frames = (int) all.size();
    if (!all.empty())
    {
        std::nth_element (all.begin(), all.begin() + (std::ptrdiff_t) (all.size() / 2), all.end());
        f.medianCents = all[all.size() / 2];
    }
    if (!settles.empty())
    {
        std::nth_element (settles.begin(), settles.begin() + (std::ptrdiff_t) (settles.size() / 2),
                          settles.end());
        f.medianSettleMs = settles[settles.size() / 2];
    }
    return f;
}

/** The same measure of the input against the pitch it was played at (not the note; a choir's
    mean over its voices): how far the material strays from its bends by the sampled singers'
    own intonation and the estimator's error, the scatter of the uncorrected take. */
inline double inputMedianCentsFromSung (const Take& take, const std::vector<float>& input, double sampleRate)
{
    const auto in = framesOf (input, sampleRate);
    std::vector<double> all;
    for (size_t k = 0; k < take.lead().size(); ++k)
    {
        const auto& n = take.lead()[k];
        for (const auto& frame : in)
        {
            const double t = frame.timeSeconds;
            if (t < n.start + std::max (0.25, n.scoopSeconds + 0.1) || t >= n.start + n.length - 0.1 ||
                !frame.voiced)
                continue;
            double sung = 0.0;
            for (const auto& voice : take.voices)
                sung += voice[k].centsAt (t - n.start) / (double) take.voices.size();
            const double cents = 1200.0 * std::log2 ((double) frame.frequencyHz /
                                                     (440.0 * std::pow (2.0, (n.midi - 69.0) / 12.0)));
            all.push_back (std::abs (cents - sung));
        }
    }
    if (all.empty())
        return 0.0;
    std::nth_element (all.begin(), all.begin() + (std::ptrdiff_t) (all.size() / 2), all.end());
    return all[all.size() / 2];
}

} // namespace velquist::test::recorded
