/*
 * Runs the renderer program on synthesised sung takes and checks the keys it detects and the
 * melody it writes. Each test turns a generated melody into a WAV in a scratch folder, launches
 * the renderer on it, then judges the exit code, the printed text and the files left behind. Pitch
 * decisions are read from the renderer's CSV reports through targetNotes. The last test closes a
 * loop: the MIDI file from one render drives a second render of the same take, and the two reports
 * are compared.
 */
#include "MidiFiles.h"
#include "support/RendererRun.h"
#include "support/SungMelodies.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace
{
using namespace velquist;

// Used both to synthesise a melody and to label its WAV, so a note's time in seconds stays the
// same in the file.
constexpr double rate = 48000.0;

class RenderKeyAndMelody : public test::ScratchFolder
{
protected:
    // Renders the melody to one channel and stores it as a 24-bit WAV. A failed write is recorded
    // with EXPECT, since ASSERT cannot be used in a function that returns a value, so the file is
    // returned even then.
    juce::File writeMelody (const juce::String& name, const test::SungMelody& melody)
    {
        const auto voice = test::renderMelody (melody, rate);
        juce::AudioBuffer<float> buffer (1, (int) voice.size());
        buffer.copyFrom (0, 0, voice.data(), (int) voice.size());
        const auto file = folder.getChildFile (name);
        EXPECT_EQ (writeWavFile (file, buffer, rate, 24), "");
        return file;
    }

    /** The target note of every voiced estimate of a render, from its pitch CSV. */
    static std::vector<std::pair<double, int>> targetNotes (const juce::File& csv)
    {
        std::vector<std::pair<double, int>> notes;
        const auto lines = juce::StringArray::fromLines (csv.loadFileAsString().trimEnd());
        // Row 0 is the column header, so reading starts at row 1.
        for (int i = 1; i < lines.size(); ++i)
        {
            // Cell 0 is the time in seconds, cell 3 the target note and cell 4 the voiced flag.
            // The size check comes first so that a short row is skipped before cell 4 is compared.
            const auto cells = juce::StringArray::fromTokens (lines[i], ",", "");
            if (cells.size() >= 5 && cells[4] == "1")
                notes.emplace_back (cells[0].getDoubleValue(), cells[3].getIntValue());
        }
        return notes;
    }
};

TEST_F (RenderKeyAndMelody, DetectKeyAlonePrintsTheRankingAndRendersNothing)
{
    // The first two arguments are the root, counted in semitones from C, and the scale: 7 and 1
    // must be found as G Major, 6 and 2 as F# Minor.
    const auto inG = writeMelody ("in-g.wav", test::makeSungMelody (7, 1, 301));
    const auto inFSharpMinor = writeMelody ("in-f-sharp-minor.wav", test::makeSungMelody (6, 2, 302));

    const auto single =
        test::runRenderer ({ inG.getFullPathName(), "--detect-key" }, juce::ChildProcess::wantStdOut);
    ASSERT_EQ (single.exitCode, 0) << single.text;
    EXPECT_TRUE (single.text.contains ("1. G Major")) << single.text;
    EXPECT_TRUE (single.text.contains ("sung notes: C")) << single.text;
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 2) << "nothing but the inputs";

    // Several takes: one ranking each, then a table.
    // Two takes and no -o: both are analysed, neither is taken for an output.
    const auto bytesBefore = inFSharpMinor.getSize();
    const auto batch =
        test::runRenderer ({ inG.getFullPathName(), inFSharpMinor.getFullPathName(), "--detect-key" },
                           juce::ChildProcess::wantStdOut);
    EXPECT_EQ (inFSharpMinor.getSize(), bytesBefore);
    ASSERT_EQ (batch.exitCode, 0) << batch.text;
    // Cuts off the rankings printed before the table, which could name the same files and keys.
    // Neither file name contains the word searched for; one that did would move the cut into the
    // table.
    const auto table = batch.text.fromLastOccurrenceOf ("take", true, false);
    EXPECT_TRUE (table.contains ("in-g.wav") && table.contains ("G Major")) << batch.text;
    EXPECT_TRUE (table.contains ("in-f-sharp-minor.wav") && table.contains ("F# Minor")) << batch.text;
}

TEST_F (RenderKeyAndMelody, KeyAutoRendersInTheDetectedKeyOrSaysItCannot)
{
    const auto take = writeMelody ("take.wav", test::makeSungMelody (2, 1, 303));
    const auto csv = folder.getChildFile ("pitch.csv");
    // The key line is expected on standard output even with -q.
    const auto run = test::runRenderer ({ take.getFullPathName(), path ("out.wav"), "--key", "auto",
                                          "--pitch-csv", csv.getFullPathName(), "-q" },
                                        juce::ChildProcess::wantStdOut);
    ASSERT_EQ (run.exitCode, 0) << run.text;
    EXPECT_TRUE (run.text.contains ("key used: D Major")) << run.text;
    // Every target note lies in D major.
    const auto mask = buildScaleMask (2, 1);
    // The mask is indexed by pitch class with C at 0, so note 62 looks up 62 % 12 = 2, the root D.
    for (const auto& [time, note] : targetNotes (csv))
        ASSERT_TRUE (mask[(size_t) (note % 12)]) << "note " << note << " at " << time << " s";

    // With the scale given, only the root is found.
    const auto minor = test::runRenderer (
        { take.getFullPathName(), path ("minor.wav"), "--key", "auto", "--scale", "minor", "-q" },
        juce::ChildProcess::wantStdOut);
    ASSERT_EQ (minor.exitCode, 0) << minor.text;
    // D major and B minor share the same seven notes, so with the scale fixed as minor the same
    // take has its root at B.
    EXPECT_TRUE (minor.text.contains ("key used: B Minor")) << minor.text;

    // Two seconds of singing is not enough to go on.
    const auto shortTake = writeMelody ("short.wav", test::makeSungMelody (2, 1, 304, 4));
    const auto refused =
        test::runRenderer ({ shortTake.getFullPathName(), path ("short-out.wav"), "--key", "auto" });
    EXPECT_NE (refused.exitCode, 0);
    EXPECT_TRUE (refused.text.contains ("not enough evidence")) << refused.text;
    // A refusal must leave no output file behind.
    EXPECT_FALSE (folder.getChildFile ("short-out.wav").exists());
}

TEST_F (RenderKeyAndMelody, TheSungMelodyAsMidiDrivesMidiFollowToTheSameNotesAsTheScale)
{
    // Root 9 and scale 2 are A minor, the key and scale passed to the first render below.
    const auto melody = test::makeSungMelody (9, 2, 305);
    const auto take = writeMelody ("take.wav", melody);
    const auto midi = folder.getChildFile ("take.mid");

    // The melody, written while the take is tuned to its scale.
    const auto scaleCsv = folder.getChildFile ("scale.csv");
    auto arguments = juce::StringArray{ take.getFullPathName(),
                                        path ("scale.wav"),
                                        "--key",
                                        "A",
                                        "--scale",
                                        "minor",
                                        "--midi-out",
                                        midi.getFullPathName(),
                                        "--pitch-csv",
                                        scaleCsv.getFullPathName(),
                                        "-q" };
    auto run = test::runRenderer (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.text;

    // Note for note the melody that was sung: onsets within 50 ms, the right pitch.
    juce::String error;
    const auto sequence = readMidiFile (midi, error);
    ASSERT_TRUE (sequence.has_value()) << error;
    // These pointers refer to messages inside the sequence, which must stay alive and unchanged
    // while they are used.
    std::vector<const juce::MidiMessage*> noteOns;
    for (const auto* holder : *sequence)
        if (holder->message.isNoteOn())
            noteOns.push_back (&holder->message);
    // Each sung note claims the first unclaimed note-on of its pitch within 50 ms. The used flags
    // keep one event from being counted for two sung notes.
    int found = 0;
    std::vector<bool> used (noteOns.size(), false);
    for (const auto& note : melody.notes)
        for (size_t i = 0; i < noteOns.size(); ++i)
            if (!used[i] && noteOns[i]->getNoteNumber() == note.midiNote &&
                std::abs (noteOns[i]->getTimeStamp() - note.startSeconds) <= 0.05)
            {
                used[i] = true;
                ++found;
                break;
            }
    // The same count is held against both totals: missed notes fail the first check, surplus ones
    // the second. The cast rounds down, so 50 sung notes need 47 matches.
    EXPECT_GE (found, (int) (0.95 * (double) melody.notes.size())) << "recall";
    EXPECT_GE (found, (int) (0.95 * (double) noteOns.size())) << "precision";

    // Played into MIDI Follow, the file moves the take to the notes the scale chose.
    const auto followCsv = folder.getChildFile ("follow.csv");
    run = test::runRenderer ({ take.getFullPathName(), path ("follow.wav"), "--mode", "follow", "--midi",
                               midi.getFullPathName(), "--pitch-csv", followCsv.getFullPathName(), "-q" });
    ASSERT_EQ (run.exitCode, 0) << run.text;
    // Compared inside each sung note: at the edges the scale's hysteresis and the played note's
    // onset may differ by an estimate or two.
    const auto byScale = targetNotes (scaleCsv);
    // Keyed by whole milliseconds, so rows of the two reports are paired without comparing
    // doubles: 1.2344 s becomes 1234.
    std::map<long, int> midiAt;
    for (const auto& [time, note] : targetNotes (followCsv))
        midiAt[std::lround (time * 1000.0)] = note;
    int compared = 0, agreed = 0;
    for (const auto& [time, note] : byScale)
    {
        const auto it = midiAt.find (std::lround (time * 1000.0));
        // The time is copied into t because C++17 does not let a lambda capture a structured
        // binding. A note from 1.0 to 1.5 s counts between 1.06 and 1.47 s.
        const bool insideANote = std::any_of (melody.notes.begin(), melody.notes.end(),
                                              [t = time] (const DemoPhrase::Note& n) {
                                                  return t > n.startSeconds + 0.06 && t < n.endSeconds - 0.03;
                                              });
        if (it == midiAt.end() || !insideANote)
            continue;
        ++compared;
        agreed += it->second == note ? 1 : 0;
    }
    // Stops here if too few rows were paired, which also keeps the division below away from zero.
    // With 1001 compared, 981 must agree.
    ASSERT_GT (compared, 1000);
    EXPECT_GE ((double) agreed / compared, 0.98) << agreed << " of " << compared << " estimates";
}

} // namespace
