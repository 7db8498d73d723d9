/*
 * Tests how a render gets its parameters from a saved state, a factory preset or both. Parsing,
 * preset lookup and loading are called directly, while exit codes and messages are taken from the
 * built program. Parameter snapshots are the common measure: a test records what a processor
 * holds, sends it through a file or the command line's options, and compares the snapshot of a
 * fresh processor with it. The fixture writes the state files into a folder that exists only for
 * the length of one test.
 */
#include "DemoPhrase.h"
#include "OfflineRenderer.h"
#include "ParameterText.h"
#include "RenderOptions.h"
#include "StateFiles.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/ParameterSnapshot.h"
#include "support/RendererRun.h"

#include <gtest/gtest.h>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
#include <sys/stat.h> // mkfifo, for a state file that is a pipe
#endif

namespace
{
using namespace velquist;

// The exit code starts at -1, so a result that was never filled in does not read as success.
struct RunResult
{
    int exitCode = -1;
    juce::String output;
};

/** Runs the renderer and collects one of its streams. */
RunResult runRenderer (const juce::StringArray& arguments, bool collectStdErr)
{
    // One stream at a time, so that a check for a single error line is not disturbed by ordinary
    // output.
    const auto run = test::runRenderer (
        arguments, collectStdErr ? juce::ChildProcess::wantStdErr : juce::ChildProcess::wantStdOut, 60000);
    return { run.exitCode, run.text };
}

/** A scratch folder that goes away with the test. */
class RenderStateFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("velquist-state-files");
        // createTempFile only picks an unused name, so the folder still has to be made. A fatal
        // failure here makes GoogleTest skip the test body, which would otherwise write into a
        // folder that does not exist.
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Writes the bytes of getStateInformation unchanged, which is what a host would store. With
    // writePresetXml it covers the two forms that loadStateFile has to accept, both made from the
    // same processor.
    juce::File writeBlob (const juce::String& name, VelquistAudioProcessor& processor)
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        const auto file = folder.getChildFile (name);
        file.replaceWithData (blob.getData(), blob.getSize());
        return file;
    }

    // Writes the parameter tree as readable XML. If no XML can be made from the tree, nothing is
    // written and the returned path names no new file.
    juce::File writePresetXml (const juce::String& name, VelquistAudioProcessor& processor)
    {
        const auto file = folder.getChildFile (name);
        if (const auto xml = processor.parameters.copyState().createXml())
            xml->writeTo (file);
        return file;
    }

    juce::File writeText (const juce::String& name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText (text);
        return file;
    }

    juce::File folder;
};

// Renders at most the first second of the demo phrase, 48000 samples, through the given processor.
// Input, block size and options are the same on each call, so two results can differ only through
// the processors. The caller has to set the parameters beforehand.
juce::AudioBuffer<float> renderDemoExcerpt (VelquistAudioProcessor& processor)
{
    constexpr double sampleRate = 48000.0;
    const auto voice = DemoPhrase::render (sampleRate);
    const int length = juce::jmin ((int) voice.size(), (int) sampleRate);
    juce::AudioBuffer<float> input (1, length);
    input.copyFrom (0, 0, voice.data(), length);
    OfflineRenderer renderer (processor, { 256, false, false });
    return renderer.render (input, sampleRate);
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Buffers of different shape have no meaningful difference, and reading b at a's indices could
    // run past its end. Infinity makes the comparison with 0 fail instead.
    if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != b.getNumChannels())
        return std::numeric_limits<float>::infinity();
    float largest = 0.0f;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));
    return largest;
}
} // namespace

TEST (RenderStateOptions, ParsesPresetStateAndList)
{
    juce::String error;
    // Parsing only records what was typed: the test creates no saved.xml, and the preset stays a
    // name until it is looked up later.
    const auto options =
        RenderOptions::parse ({ "--demo", "out", "--state", "saved.xml", "--preset", "Big Chorus" }, error);
    ASSERT_TRUE (options.has_value()) << error;
    EXPECT_EQ (options->preset, "Big Chorus");
    EXPECT_EQ (options->stateFile.getFileName(), "saved.xml");

    const auto list = RenderOptions::parse ({ "--list-presets" }, error);
    ASSERT_TRUE (list.has_value()) << error;
    EXPECT_TRUE (list->listPresets);

    // A value can be missing in two ways: the arguments end after the option, or the value is
    // blank.
    for (const auto& arguments : { juce::StringArray{ "--demo", "out", "--preset" },
                                   juce::StringArray{ "--demo", "out", "--state", " " } })
    {
        // Cleared on each pass, so that a message left by the previous case cannot satisfy the
        // check.
        error = {};
        EXPECT_FALSE (RenderOptions::parse (arguments, error).has_value()) << arguments.joinIntoString (" ");
        EXPECT_TRUE (error.contains ("needs a value")) << error;
    }
}

TEST (RenderStateOptions, FindsPresetsByNameOrIndex)
{
    // Unlike the --scale and --mode shorthands, a preset name has to be complete: "Big" finds
    // nothing, and neither does a doubled blank inside the name. Only case is ignored. An index
    // may have blanks around it but must be a plain whole number from 0 to 9, so "3.0", "-1" and
    // "10" are refused.
    const struct
    {
        const char* text;
        // No value means not found. It has to differ from 0, which is the first preset.
        std::optional<int> index;
    } cases[] = {
        { "Pop Studio", 0 },
        { "big chorus", 2 },
        { "HARD TUNE", 1 },
        { "R&B Smooth", 5 },
        { "init / clean tune", 9 },
        { "7", 7 },
        { " 3 ", 3 },
        { "0", 0 },
        { "10", std::nullopt },
        { "-1", std::nullopt },
        { "3.0", std::nullopt },
        { "Big", std::nullopt },
        { "Big  Chorus", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (findFactoryPreset (c.text), c.index) << "'" << c.text << "'";
}

TEST_F (RenderStateFiles, ErrorsAreOneLineAndAFailingExit)
{
    VelquistAudioProcessor processor;
    const auto valid = writeBlob ("valid.state", processor);
    juce::MemoryBlock truncated;
    valid.loadFileAsData (truncated);
    // Shrinking the block keeps its first half, so the file begins like a valid state and only its
    // end is missing. A loader that went by the opening bytes alone would accept it.
    truncated.setSize (truncated.getSize() / 2);
    const auto truncatedFile = folder.getChildFile ("truncated.state");
    truncatedFile.replaceWithData (truncated.getData(), truncated.getSize());

    const auto demo = folder.getChildFile ("demo").getFullPathName();
    const struct
    {
        const char* name;
        juce::StringArray arguments;
        const char* expected;
    } cases[] = {
        { "unknown preset", { "--preset", "Big Chorsu" }, "unknown preset 'Big Chorsu'" },
        { "preset index past the table", { "--preset", "10" }, "unknown preset '10'" },
        { "missing state file",
          { "--state", folder.getChildFile ("none.xml").getFullPathName() },
          "no such file" },
        { "folder as state file", { "--state", folder.getFullPathName() }, "it is a folder" },
        { "foreign XML",
          { "--state", writeText ("other.xml", "<OtherPlugin><PARAM id=\"mix\" value=\"1\"/></OtherPlugin>")
                           .getFullPathName() },
          "its root element is <OtherPlugin>" },
        { "not XML at all",
          { "--state", writeText ("notes.txt", "just some words").getFullPathName() },
          "neither a Velquist plug-in state nor a Velquist preset file" },
        { "truncated state",
          { "--state", truncatedFile.getFullPathName() },
          "neither a Velquist plug-in state nor a Velquist preset file" },
    };

    for (const auto& c : cases)
    {
        // With -q the error stream should hold the error and nothing else, which the one-line
        // check depends on.
        auto arguments = juce::StringArray{ "--demo", demo, "-q" };
        arguments.addArray (c.arguments);
        const auto result = runRenderer (arguments, true);
        const auto message = result.output.trimEnd();
        EXPECT_NE (result.exitCode, 0) << c.name;
        EXPECT_TRUE (message.contains (c.expected)) << c.name << ": " << message;
        // The final line break is already trimmed, so one that is still there separates two lines.
        EXPECT_FALSE (message.containsAnyOf ("\r\n")) << c.name << " takes more than one line: " << message;
    }
}

TEST_F (RenderStateFiles, ListsThePresets)
{
    const auto result = runRenderer ({ "--list-presets" }, false);
    EXPECT_EQ (result.exitCode, 0);
    const auto lines = juce::StringArray::fromLines (result.output.trimEnd());
    // The whole output is shown on a wrong count, and the test stops before comparing lines that
    // may have shifted. The number in front of each name is the index that --preset accepts.
    ASSERT_EQ (lines.size(), 10) << result.output;
    EXPECT_EQ (lines[0], "0 Pop Studio");
    EXPECT_EQ (lines[1], "1 Hard Tune");
    EXPECT_EQ (lines[9], "9 Init / Clean Tune");
}

TEST_F (RenderStateFiles, SavedStateRendersAsTheSameSettingsDo)
{
    VelquistAudioProcessor source;
    source.applyFactoryPreset (2);
    auto saved = test::setNonDefaultValues (source, 61);
    // A voice that passes the gate and the correction, so that the settings are heard.
    test::setPlainValue (source, "bypass", 0.0f);
    test::setPlainValue (source, "gateDb", -70.0f);
    // The first snapshot was taken before bypass and gateDb were changed. Keeping it would leave
    // two outdated values in the reference.
    saved = test::snapshotParameters (source);

    // The same settings typed as --set would give them.
    VelquistAudioProcessor bySettings;
    // Each value takes the route of a typed setting: number to text, then text to parameter. An
    // empty result means success.
    for (const auto& [id, value] : saved)
        ASSERT_EQ (setParameterFromText (bySettings, id, juce::String (value)), "") << id;
    // Checks the reference itself before it is used. If the way through text had lost a digit, the
    // audio comparison below would blame the state loader for it.
    ASSERT_EQ (test::describeDifferences (saved, test::snapshotParameters (bySettings)), "");
    const auto expected = renderDemoExcerpt (bySettings);

    for (const auto& file : { writeBlob ("saved.state", source), writePresetXml ("saved.xml", source) })
    {
        VelquistAudioProcessor loaded;
        ASSERT_EQ (loadStateFile (loaded, file), "") << file.getFileName();
        EXPECT_EQ (test::describeDifferences (saved, test::snapshotParameters (loaded)), "")
            << file.getFileName();
        // Exactly zero, without a tolerance: the same code works on the same input with the same
        // parameters. The reference never had a preset applied, so a match also shows that nothing
        // but the parameter values reached the sound.
        EXPECT_EQ (largestDifference (expected, renderDemoExcerpt (loaded)), 0.0f) << file.getFileName();
    }
}

TEST_F (RenderStateFiles, PresetComesOnTopOfTheState)
{
    VelquistAudioProcessor source;
    // Starts as a record of the edited state. The preset's values are written over it below, so it
    // models the result of applying the two in order.
    auto expected = test::setNonDefaultValues (source, 62);
    const auto state = writeBlob ("edited.state", source);

    juce::String error;
    const auto options =
        RenderOptions::parse ({ "--demo", folder.getChildFile ("demo").getFullPathName(), "-q", "--state",
                                state.getFullPathName(), "--preset", "big chorus" },
                              error);
    ASSERT_TRUE (options.has_value()) << error;

    // The state brings key, scale and switches; the preset then sets its own eighteen.
    VelquistAudioProcessor inProcess;
    // The state has to go first. In the opposite order it would overwrite the values the preset
    // had just set.
    ASSERT_EQ (applyStateAndPreset (inProcess, *options), "");
    VelquistAudioProcessor reference;
    // Gives the preset's values on an otherwise default processor. Only the listed ids are copied
    // from it, since the rest of this snapshot holds defaults and not what the state brought.
    reference.applyFactoryPreset (2);
    const auto presetValues = test::snapshotParameters (reference);
    for (const auto* id : { "retuneSpeed", "amount", "humanize", "formant", "transpose", "mix", "harmonyMode",
                            "harmonyLevel", "harmonyWidth", "gateDb", "deEsser", "compress", "tone",
                            "character", "doubler", "delay", "delayDiv", "reverb" })
        expected[id] = presetValues.at (id);
    EXPECT_EQ (test::describeDifferences (expected, test::snapshotParameters (inProcess)), "");
    // The program number must be the chosen preset's as well: "big chorus" is index 2.
    EXPECT_EQ (inProcess.getCurrentProgram(), 2);

    // And the command line does the same without complaint.
    const auto result = runRenderer ({ "--demo", folder.getChildFile ("demo").getFullPathName(), "-q",
                                       "--state", state.getFullPathName(), "--preset", "big chorus" },
                                     true);
    EXPECT_EQ (result.exitCode, 0) << result.output;
    // getSize returns 0 for a missing file, so this also checks that the file exists.
    EXPECT_GT (folder.getChildFile ("demo").getChildFile ("demo-tuned.wav").getSize(), 0);
}

TEST_F (RenderStateFiles, RefusesStateFilesItCannotReadQuicklyAndClearly)
{
    const juce::File corpus{ VELQUIST_FUZZ_CORPUS_DIR };
    const auto demo = folder.getChildFile ("demo").getFullPathName();

    VelquistAudioProcessor processor;
    const auto plain = writePresetXml ("plain.xml", processor);
    // The instruction follows the complete root element here, so a search limited to the inside of
    // the root would miss it.
    const auto endingInInstruction = writeText ("instruction.xml", plain.loadFileAsString() + "<?x?>x");
    const auto large = folder.getChildFile ("large.xml");
    {
        // The inner scope closes the stream, and with it writes out what is still buffered, before
        // the renderer opens the file.
        juce::FileOutputStream out (large);
        // The closing tag is taken off and put back after the padding. The file therefore stays
        // well-formed XML, and its size is the one thing to object to.
        out << plain.loadFileAsString().upToLastOccurrenceOf ("</VelquistState>", false, false);
        // Each padding line is 51 bytes, so 30000 of them make 1,530,000 bytes, well over 1 MB.
        for (int i = 0; i < 30000; ++i)
            out << "<!-- padding, as a corrupt copy might carry it -->\n";
        out << "</VelquistState>\n";
    }

    struct Case
    {
        const char* name;
        juce::File file;
        const char* expected;
    };
    // A vector and not a plain array, because the cases that need device files or pipes are
    // appended on some platforms only.
    std::vector<Case> cases{
        { "instruction inside an element (text)",
          corpus.getChildFile ("preset/hang-instruction-in-element.xml"), "processing instruction" },
        { "instruction inside an element (blob)",
          corpus.getChildFile ("state/hang-instruction-in-element.bin"), "processing instruction" },
        { "a preset ending in an instruction", endingInInstruction, "processing instruction" },
        { "invalid UTF-8 (text)", corpus.getChildFile ("preset/crash-invalid-utf8.xml"), "not UTF-8" },
        { "invalid UTF-8 (blob)", corpus.getChildFile ("state/crash-invalid-utf8.bin"), "not UTF-8" },
        { "over 1 MB", large, "larger than any Velquist state" },
    };
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // Reading /dev/zero to its end never finishes, so the refusal has to come from the kind of
    // file and not from its contents.
    cases.push_back ({ "an endless device", juce::File ("/dev/zero"), "not a regular file" });
    const auto fifo = folder.getChildFile ("state.fifo");
    // Opening a pipe for reading normally blocks until somebody opens it for writing, which nobody
    // does here. The loader has to look at the kind of file before it opens it.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    cases.push_back ({ "a pipe that nobody writes", fifo, "not a regular file" });
#endif

    for (const auto& c : cases)
    {
        // A missing corpus file would also make the renderer fail. This reports it as what it is,
        // not as a wrong message.
        ASSERT_TRUE (c.file.exists()) << c.name;
        juce::ChildProcess process;
        ASSERT_TRUE (
            process.start ({ VELQUIST_RENDER_EXE, "--demo", demo, "-q", "--state", c.file.getFullPathName() },
                           juce::ChildProcess::wantStdErr));
        // A hang must fail the test, not stall it.
        if (!process.waitForProcessToFinish (20000))
        {
            // The process has to be ended here, or it would go on running after the test. The loop
            // then moves on, so one hang does not hide the results of the other files.
            process.kill();
            ADD_FAILURE() << c.name << ": still running after 20 s";
            continue;
        }
        // Reading only after the exit works because a refusal prints one short line. A program
        // that filled the pipe's buffer would block and run into the time limit above.
        const auto message = process.readAllProcessOutput().trimEnd();
        EXPECT_NE (process.getExitCode(), 0u) << c.name;
        EXPECT_TRUE (message.contains (c.expected)) << c.name << ": " << message;
        EXPECT_FALSE (message.containsAnyOf ("\r\n")) << c.name << " takes more than one line: " << message;
    }
}
