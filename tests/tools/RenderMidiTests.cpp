/*
 * Checks the path of MIDI through an offline render, from the sample at which an event arrives to
 * the pitch that is heard. The first test renders in this process through a processor that records
 * its MIDI input. The tests on RenderMidi work with files: most write small MIDI files, run the
 * renderer program on a steady vowel and examine the audio, the pitch CSV or the error text. The
 * last one goes the other way and reads back a melody written from sung notes.
 */
#include "MidiFiles.h"
#include "OfflineRenderer.h"
#include "PitchReport.h"
#include "ReferencePitchEstimator.h"
#include "support/RendererRun.h"

#include <gtest/gtest.h>

namespace
{
using namespace velquist;

/** Records where each MIDI event arrives: the block's first input sample plus its offset. */
class MidiRecorder : public juce::AudioProcessor
{
public:
    struct Arrival
    {
        // Position counted from the start of the input, across blocks.
        juce::int64 sample;
        int offset;
        // Kept with each event so the test can check that the offset lies inside the block that
        // delivered it.
        int blockLength;
        int noteNumber;
        bool noteOn;
    };

    MidiRecorder()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::mono(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    void prepareToPlay (double, int) override
    {
        // A latency, so that a renderer which shifted events by the skipped latency shows it.
        setLatencySamples (100);
        // Restarts the sample count for a new render. Arrivals already recorded are kept.
        blockStart = 0;
    }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        // An event at offset 0 of the second 300-sample block is stored as sample 300 + 0 = 300.
        for (const auto metadata : midi)
            arrivals.push_back ({ blockStart + metadata.samplePosition, metadata.samplePosition,
                                  buffer.getNumSamples(), metadata.getMessage().getNoteNumber(),
                                  metadata.getMessage().isNoteOn() });
        // Advanced only after the events are stored; doing it earlier would place each of them one
        // block too late.
        blockStart += buffer.getNumSamples();
    }
    using juce::AudioProcessor::processBlock;

    const juce::String getName() const override { return "MidiRecorder"; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    std::vector<Arrival> arrivals;

private:
    // Number of input samples handed over before the current block since the last prepareToPlay.
    juce::int64 blockStart = 0;
};

TEST (OfflineRendererMidi, EventsLandInTheirBlockAtTheirSample)
{
    constexpr double rate = 48000.0;
    constexpr int block = 300;
    // The times sit on the edges that matter with 300-sample blocks: 299 is the last sample of the
    // first block and 300 the first of the second. The fractional times must round to the nearest
    // sample, 1000.4 to 1000 and 1799.6 to 1800, which moves the latter into the next block. Two
    // events share 1000.4, so their order is tested as well.
    const struct
    {
        double samples; ///< event time in samples of input time
        int note;
        bool on;
    } events[] = {
        { 0.0, 60, true },     { 299.0, 60, false }, { 300.0, 62, true },
        { 1000.4, 62, false }, { 1000.4, 62, true }, { 1799.6, 64, true },
        { 2399.0, 64, false }, { 2500.0, 65, true }, // past the render: not sent
    };
    juce::MidiMessageSequence sequence;
    // The sequence holds seconds, hence the division by the rate. addEvent places an event after
    // those with the same time, so the note-off at 1000.4 stays ahead of the note-on.
    for (const auto& e : events)
        sequence.addEvent (e.on ? juce::MidiMessage::noteOn (1, e.note, 0.8f)
                                : juce::MidiMessage::noteOff (1, e.note),
                           e.samples / rate);

    MidiRecorder recorder;
    OfflineRenderer renderer (recorder, { block, false, false });
    renderer.setMidiSequence (sequence);
    // The 2300 input samples and the 100 samples of reported latency make 2400 processed samples,
    // eight full blocks. The event at 2399 therefore meets the very last sample, and the one at
    // 2500 is never reached.
    juce::AudioBuffer<float> input (1, 2400 - 100);
    input.clear();
    renderer.render (input, rate);

    // Must stop the test on a mismatch, because the loop below uses the same index for arrivals
    // and events.
    ASSERT_EQ (recorder.arrivals.size(), std::size (events) - 1) << "every event inside the render, once";
    for (size_t i = 0; i < recorder.arrivals.size(); ++i)
    {
        const auto& arrival = recorder.arrivals[i];
        SCOPED_TRACE ("event " + std::to_string (i));
        EXPECT_EQ (arrival.sample, std::llround (events[i].samples));
        EXPECT_EQ (arrival.noteNumber, events[i].note);
        EXPECT_EQ (arrival.noteOn, events[i].on) << "events at the same sample keep their order";
        EXPECT_GE (arrival.offset, 0);
        EXPECT_LT (arrival.offset, arrival.blockLength);
    }
}

/** A type 1 file: the tempo map in the first track, the notes in the second. */
juce::File writeMidiFile (const juce::File& file, const std::vector<std::pair<double, double>>& tempoChanges,
                          const std::vector<std::tuple<int, int, int>>& notes)
{
    // With 480 ticks to a beat, 960 ticks are two beats, or one second at 120 bpm.
    constexpr int ticksPerQuarter = 480;
    juce::MidiMessageSequence tempo, melody;
    // A tempo event stores microseconds per quarter note: 90 bpm becomes 60000000 / 90, rounded to
    // 666667.
    for (const auto& [tick, bpm] : tempoChanges)
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / bpm)), tick);
    for (const auto& [startTick, endTick, note] : notes)
    {
        melody.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), startTick);
        melody.addEvent (juce::MidiMessage::noteOff (1, note), endTick);
    }
    // Links each note-on to its note-off once all the notes are in.
    melody.updateMatchedPairs();
    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (ticksPerQuarter);
    midiFile.addTrack (tempo);
    midiFile.addTrack (melody);
    // FileOutputStream appends to a file that already exists, so an old one has to go first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    EXPECT_TRUE (stream.openedOk() && midiFile.writeTo (stream));
    return file;
}

// Adds nothing to the scratch folder fixture but a suite name of its own.
class RenderMidi : public test::ScratchFolder
{
};

TEST_F (RenderMidi, MidiFollowSingsTheFileNotesAtTheirTimesThroughTheTempoMap)
{
    // 120 bpm for two beats, then 90 bpm: E4 starts at 1.0 s and lasts a 90-bpm beat, 2/3 s;
    // read at a constant 120 bpm it would end at 1.5 s and G3 would start there.
    const auto midi = writeMidiFile (folder.getChildFile ("melody.mid"), { { 0.0, 120.0 }, { 960.0, 90.0 } },
                                     { { 0, 960, 60 }, { 960, 1440, 64 }, { 1440, 2400, 55 } });
    struct Note
    {
        double start, end;
        int note;
    };
    // The note at tick 960 lasts 480 ticks, one beat at 90 bpm, and so ends at 1.667 s. The last
    // one lasts 960 ticks, 1.333 s, and ends at 3.0 s, the length of the input.
    const Note expected[] = { { 0.0, 1.0, 60 }, { 1.0, 1.0 + 2.0 / 3.0, 64 }, { 1.0 + 2.0 / 3.0, 3.0, 55 } };

    juce::String error;
    const auto sequence = readMidiFile (midi, error);
    ASSERT_TRUE (sequence.has_value()) << error;
    // Three notes give six events, so the tempo events must not be among them. The loop relies on
    // strict on, off order: where two notes meet, the old note's end comes before the new one's
    // start.
    ASSERT_EQ (sequence->getNumEvents(), 6);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR (sequence->getEventPointer (2 * i)->message.getTimeStamp(), expected[i].start, 1.0e-5);
        EXPECT_NEAR (sequence->getEventPointer (2 * i + 1)->message.getTimeStamp(), expected[i].end, 1.0e-5);
    }

    // A steady A3 all along: only the MIDI notes can move it.
    const auto input = writeVowel ("steady.wav", 220.0, 3.0);
    const auto output = folder.getChildFile ("followed.wav");
    auto arguments = juce::StringArray{ input.getFullPathName(),
                                        output.getFullPathName(),
                                        "--mode",
                                        "follow",
                                        "--midi",
                                        midi.getFullPathName(),
                                        "--no-tail",
                                        "-q" };
    arguments.addArray (test::exactDryArguments());
    const auto run = test::runRenderer (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.text;

    double rate = 0.0;
    const auto rendered = test::readAudio (output, &rate);
    ASSERT_TRUE (rendered.has_value());
    // The pitch is measured from the rendered audio itself, independently of what the renderer
    // reports.
    const auto frames = PitchReport::analyse (*rendered, rate);
    // Converts a frequency to a fractional MIDI note: 220 Hz gives 69 - 12 = 57, the A3 of the
    // input.
    const auto midiOf = [] (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); };

    for (const auto& note : expected)
    {
        // Clear of the changes, the voice sits on the played note.
        const auto hz = ReferencePitchEstimator::medianFrequency (frames, note.start + 0.05, note.end - 0.05);
        // The logarithm below needs a positive frequency, so a span without a measured pitch ends
        // the test here.
        ASSERT_GT (hz, 0.0f) << "voiced between " << note.start << " and " << note.end << " s";
        // One semitone is 100 cents, so the median may be off by at most a tenth of a semitone.
        EXPECT_NEAR (100.0 * (midiOf (hz) - note.note), 0.0, 10.0)
            << "median pitch from " << note.start << " to " << note.end << " s, in cents from note "
            << note.note;
    }

    // Each change happens at its note's time: the first frame past half-way to the new note.
    for (int i = 1; i < 3; ++i)
    {
        // From 60 to 64 the midpoint is 62 and the pitch must rise above it; from 64 to 55 it is
        // 59.5 and the pitch must fall to it or below.
        const double halfway = 0.5 * (expected[i - 1].note + expected[i].note);
        const bool rising = expected[i].note > expected[i - 1].note;
        // Stays at -1 if no frame crosses the midpoint, which then fails the comparison with the
        // note's start.
        double changeSeconds = -1.0;
        // The search begins 0.1 s into the previous note, so that the change into that note is not
        // mistaken for the one being looked for.
        for (const auto& frame : frames)
            if (frame.voiced && frame.timeSeconds > expected[i - 1].start + 0.1 &&
                (midiOf (frame.frequencyHz) > halfway) == rising)
            {
                changeSeconds = frame.timeSeconds;
                break;
            }
        EXPECT_NEAR (changeSeconds, expected[i].start, 0.025) << "change to note " << expected[i].note;
    }
}

TEST_F (RenderMidi, MidiVocoderSingsTheHeldChordAndTheCsvListsIt)
{
    // C4 E4 G4 held for a second: the lowest leads, the other two are harmony voices.
    const auto midi = writeMidiFile (folder.getChildFile ("chord.mid"), { { 0.0, 120.0 } },
                                     { { 0, 960, 60 }, { 0, 960, 64 }, { 0, 960, 67 } });
    // The chord's 960 ticks last one second, so half a second of input is left to show what
    // happens after the release.
    const auto input = writeVowel ("steady.wav", 220.0, 1.5);
    const auto csv = folder.getChildFile ("pitch.csv");
    auto arguments = juce::StringArray{ input.getFullPathName(),
                                        path ("chord.wav"),
                                        "--mode",
                                        "MIDI Vocoder",
                                        "--midi",
                                        midi.getFullPathName(),
                                        "--pitch-csv",
                                        csv.getFullPathName(),
                                        "--no-tail" };
    arguments.addArray (test::exactDryArguments());
    const auto run = test::runRenderer (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.text;

    // Counted so that a report with few or no matching rows cannot pass merely because nothing was
    // compared.
    int chordRows = 0, afterRows = 0;
    for (const auto& line : juce::StringArray::fromLines (csv.loadFileAsString().trimEnd()))
    {
        const auto cells = juce::StringArray::fromTokens (line, ",", "");
        const double t = cells[0].getDoubleValue();
        // Drops the header, unvoiced rows and the onset of the chord. Rows from 0.95 to 1.05 s
        // match neither branch below, which leaves room around the release at 1.0 s.
        if (line.startsWith ("time") || cells[4] != "1" || t < 0.1)
            continue;
        if (t < 0.95)
        {
            ++chordRows;
            // The cells are compared as text, so the three decimals are part of the expectation.
            // Column 2 holds the exact note and column 3 the whole one; columns 5 to 7 hold the
            // harmony voices, of which this chord fills two.
            EXPECT_EQ (cells[2], "60.000") << line;
            EXPECT_EQ (cells[3], "60") << line;
            EXPECT_EQ (cells[5], "64.000") << line;
            EXPECT_EQ (cells[6], "67.000") << line;
            EXPECT_EQ (cells[7], "") << line;
        }
        else if (t > 1.05 && t < 1.4)
        {
            // Released: back to the scale, C minor, where A3 lies between Ab3 and Bb3 and the lower
            // wins; and no voices.
            ++afterRows;
            EXPECT_EQ (cells[3], "56") << line;
            // The joined text is empty only if all three voice cells are.
            EXPECT_EQ (cells[5] + cells[6] + cells[7], "") << line;
        }
    }
    EXPECT_GT (chordRows, 300);
    EXPECT_GT (afterRows, 100);
}

TEST_F (RenderMidi, BadMidiFilesAreOneLineErrors)
{
    // A sound input, so that the MIDI file is the only reason for the run to fail.
    const auto input = writeVowel ("in.wav", 220.0, 0.3);
    folder.getChildFile ("text.mid").replaceWithText ("not a MIDI file");
    // A well-formed file with a tempo but no notes, which must be told apart from one that cannot
    // be parsed.
    writeMidiFile (folder.getChildFile ("empty.mid"), { { 0.0, 120.0 } }, {});
    const struct
    {
        const char* file;
        const char* expected;
    } cases[] = {
        { "missing.mid", "no such file" },
        { "text.mid", "is not a standard MIDI file" },
        { "empty.mid", "holds no notes" },
    };
    for (const auto& c : cases)
    {
        const auto run =
            test::runRenderer ({ input.getFullPathName(), path ("out.wav"), "--midi", path (c.file) });
        EXPECT_EQ (run.exitCode, 1) << c.file;
        EXPECT_TRUE (run.text.startsWith ("velquist-render: error: ") && run.text.contains (c.expected))
            << c.file << ": " << run.text;
        EXPECT_EQ (juce::StringArray::fromLines (run.text.trimEnd()).size(), 1) << run.text;
        // The run must fail before it creates any output, in each of the cases.
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
    }
}

} // namespace

namespace
{
TEST_F (RenderMidi, AWrittenMelodyReadsBackNoteForNote)
{
    std::vector<SungNote> notes;
    // Starts are half a second apart and most notes end 0.1 s before the next. The third runs from
    // 1.25 to 1.75 s and so touches the start of the fourth. The last field falls from -20 to -50
    // in steps of 6, which gives the notes different velocities.
    for (int i = 0; i < 6; ++i)
        notes.push_back ({ 0.25 + i * 0.5, 0.25 + i * 0.5 + (i == 2 ? 0.5 : 0.4), 60 + 2 * (i % 3),
                           60.0f + (float) (2 * (i % 3)), -20.0f - 6.0f * (float) i });
    const auto file = folder.getChildFile ("melody.mid");
    ASSERT_EQ (writeMelodyMidiFile (file, notes), "");

    juce::String error;
    const auto sequence = readMidiFile (file, error);
    ASSERT_TRUE (sequence.has_value()) << error;
    std::vector<const juce::MidiMessage*> noteOns, noteOffs;
    // Whatever is not a note-on lands in the second list, so an extra event of another kind would
    // break the size check below.
    for (const auto* holder : *sequence)
        (holder->message.isNoteOn() ? noteOns : noteOffs).push_back (&holder->message);
    ASSERT_EQ (noteOns.size(), notes.size());
    ASSERT_EQ (noteOffs.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_EQ (noteOns[i]->getNoteNumber(), notes[i].midiNote);
        // The file stores times as whole ticks, so a time may come back slightly moved; a
        // millisecond is allowed.
        EXPECT_NEAR (noteOns[i]->getTimeStamp(), notes[i].startSeconds, 1.0e-3);
        EXPECT_NEAR (noteOffs[i]->getTimeStamp(), notes[i].endSeconds, 1.0e-3);
        EXPECT_EQ ((int) noteOns[i]->getVelocity(), notes[i].velocity());
    }
    // Softer notes get lower velocities.
    EXPECT_GT (notes.front().velocity(), notes.back().velocity());
}
} // namespace
