/*
 * Starts the renderer as a separate process with several inputs and checks what a batch prints and
 * leaves on disk. The first test compares batch output byte for byte with single renders, the
 * second mixes good and bad inputs, and the third passes argument lists that must be refused
 * before any output appears. All of them work in a scratch folder, and the batch outputs take
 * their names from the inputs' names without the last extension.
 */
#include "support/RendererRun.h"

#include <gtest/gtest.h>

namespace
{
using namespace velquist;

// A second input format beside WAV: FLAC where the build reads it (not the Windows build).
#if JUCE_USE_FLAC
const juce::String otherExtension = ".flac";
#else
// Must name the format that writeOtherFormatVowel chooses under the same switch.
const juce::String otherExtension = ".aiff";
#endif

class RenderBatch : public test::ScratchFolder
{
protected:
    // Writes 30000 samples (about 0.68 s) as 24-bit mono. A failure to create the writer is
    // recorded as a test failure and the file is still returned, so the caller goes on.
    juce::File writeOtherFormatVowel (const juce::String& name, double hz)
    {
        VoiceSynth synth (44100.0, 9);
        const auto voice = synth.render (std::vector<float> (30000, (float) hz),
                                         std::vector<float> (30000, 0.3f), VoiceSynth::Vowel::O);
        juce::AudioBuffer<float> buffer (1, (int) voice.size());
        buffer.copyFrom (0, 0, voice.data(), (int) voice.size());
        const auto file = folder.getChildFile (name);
#if JUCE_USE_FLAC
        juce::FlacAudioFormat format;
#else
        juce::AiffAudioFormat format;
#endif
        // The writer owns the stream and completes the file when it is destroyed at the end of
        // this method, so the caller gets a finished file.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 24, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    // Shared by the batch and the single runs: their bytes can only be expected to match if the
    // settings do.
    static juce::StringArray settings()
    {
        return { "--key", "D", "--scale", "dorian", "--set", "harmonyMode=Big Chorus" };
    }
};

TEST_F (RenderBatch, RendersEveryInputInParallelAndTheSameBytesAsOneByOne)
{
    const auto a = writeVowel ("a.wav", 230.0, 0.8);
    const auto b = writeOtherFormatVowel ("b" + otherExtension, 300.0);
    // Two extensions and another sample rate: only the last extension is dropped, so the outputs
    // are c.aiff.wav, c.aiff.csv and c.aiff.png.
    const auto c = writeVowel ("c.aiff.wav", 180.0, 0.6, 96000.0);
    const auto out = folder.getChildFile ("out");

    auto arguments = juce::StringArray{ a.getFullPathName(),
                                        b.getFullPathName(),
                                        c.getFullPathName(),
                                        "-o",
                                        out.getFullPathName(),
                                        "--pitch-csv",
                                        path ("csv"),
                                        "--plot",
                                        path ("png"),
                                        "--jobs",
                                        "3",
                                        "--progress",
                                        "lines" };
    arguments.addArray (settings());
    const auto batch = test::runRenderer (arguments);
    ASSERT_EQ (batch.exitCode, 0) << batch.text;

    // One status line per file, in any order.
    const auto lines = juce::StringArray::fromLines (batch.text.trimEnd());
    // The trimEnd above removed the final line break, which could otherwise count as a fourth,
    // empty line.
    EXPECT_EQ (lines.size(), 3) << batch.text;
    for (const auto& name : { juce::String ("a.wav"), "b" + otherExtension, juce::String ("c.aiff.wav") })
        EXPECT_TRUE (batch.text.contains ("] " + name + " -> ")) << batch.text;

    for (const auto& input : { a, b, c })
    {
        const auto name = input.getFileNameWithoutExtension();
        SCOPED_TRACE (name);
        const auto batchWav = out.getChildFile (name + ".wav");
        ASSERT_TRUE (batchWav.existsAsFile());

        // The same input alone, twice: the same bytes every time.
        for (int pass = 0; pass < 2; ++pass)
        {
            const auto single = folder.getChildFile ("single");
            // Made new in each pass and deleted at its end, so a comparison cannot be met by files
            // from an earlier run.
            single.createDirectory();
            auto alone = juce::StringArray{ input.getFullPathName(),
                                            single.getChildFile ("x.wav").getFullPathName(),
                                            "--pitch-csv",
                                            single.getChildFile ("x.csv").getFullPathName(),
                                            "--plot",
                                            single.getChildFile ("x.png").getFullPathName(),
                                            "-q" };
            alone.addArray (settings());
            const auto run = test::runRenderer (alone);
            ASSERT_EQ (run.exitCode, 0) << run.text;
            // Both passes are compared with the batch file, which also proves them equal to each
            // other.
            EXPECT_TRUE (single.getChildFile ("x.wav").hasIdenticalContentTo (batchWav)) << "pass " << pass;
            EXPECT_TRUE (single.getChildFile ("x.csv").hasIdenticalContentTo (
                folder.getChildFile ("csv/" + name + ".csv")));
            EXPECT_TRUE (single.getChildFile ("x.png").hasIdenticalContentTo (
                folder.getChildFile ("png/" + name + ".png")));
            single.deleteRecursively();
        }
    }
    // Counts folders as well; the csv, png and single folders lie beside out, not in it.
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3)
        << "nothing else left behind";
}

TEST_F (RenderBatch, AFailingInputIsReportedAndTheOthersStillRender)
{
    const auto good = writeVowel ("good.wav", 230.0, 0.5);
    const auto bad = folder.getChildFile ("bad.wav");
    bad.replaceWithText ("not audio");
    const auto out = folder.getChildFile ("out");

    for (const auto* progress : { "lines", "live" })
    {
        SCOPED_TRACE (progress);
        // Otherwise good.wav from the first mode would satisfy the checks of the second.
        out.deleteRecursively();
        // The unreadable input comes first and the absent one last, so good.wav must survive a
        // failure on either side.
        const auto run =
            test::runRenderer ({ bad.getFullPathName(), good.getFullPathName(), path ("missing.wav"), "-o",
                                 out.getFullPathName(), "--progress", progress });
        EXPECT_EQ (run.exitCode, 1) << run.text;
        EXPECT_TRUE (out.getChildFile ("good.wav").existsAsFile()) << run.text;
        EXPECT_FALSE (out.getChildFile ("bad.wav").exists());
        EXPECT_FALSE (out.getChildFile ("missing.wav").exists());
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no partial files";

        // A line without a carriage return is taken whole, so one filter serves both progress
        // modes.
        juce::StringArray errors;
        // A line redrawn in place ends with a carriage return before the next text.
        for (const auto& line : juce::StringArray::fromLines (run.text))
            if (const auto shown = line.fromLastOccurrenceOf ("\r", false, false);
                shown.startsWith ("velquist-render: error: "))
                errors.add (shown);
        // One error for each failed input and one summary.
        ASSERT_EQ (errors.size(), 3) << run.text;
        // Inputs may fail in any order; sorting fixes it as summary, bad.wav, missing.wav.
        errors.sort (false);
        EXPECT_TRUE (errors[0].startsWith ("velquist-render: error: 2 of 3 files failed")) << errors[0];
        EXPECT_TRUE (errors[1].contains ("bad.wav: ") && errors[1].contains ("not a WAV")) << errors[1];
        EXPECT_TRUE (errors[2].contains ("missing.wav: ") && errors[2].contains ("no such file"))
            << errors[2];
        if (juce::String (progress) == "live")
        {
            // Escape and bracket open a terminal control sequence.
            EXPECT_TRUE (run.text.contains ("\x1b[")) << "redrawn in place";
            EXPECT_TRUE (run.text.contains ("done: good.wav")) << run.text;
        }
    }
}

TEST_F (RenderBatch, ClashingOrMisplacedOutputsAreRefusedBeforeRendering)
{
    folder.getChildFile ("x").createDirectory();
    folder.getChildFile ("y").createDirectory();
    const auto a1 = writeVowel ("x/a.wav", 230.0, 0.3);
    // Differs from a1 in folder and extension only, so both renders would be named out/a.wav.
    const auto a2 = writeVowel ("y/a.flac", 230.0, 0.3);
    const auto b = writeVowel ("b.wav", 230.0, 0.3);
    // The second case sends the renders into the folder that holds b.wav, so the render of b.wav
    // would land on its own input.
    const struct
    {
        juce::StringArray arguments;
        const char* expected;
    } cases[] = {
        { { a1.getFullPathName(), a2.getFullPathName(), "-o", path ("out") }, "would both be written to" },
        { { a1.getFullPathName(), b.getFullPathName(), "-o", folder.getFullPathName() },
          "overwritten by its own render" },
        { { a1.getFullPathName(), b.getFullPathName(), "-o", path ("out.wav") }, "-o names a folder" },
        { { a1.getFullPathName(), b.getFullPathName(), "-o", path ("out"), "--plot", path ("p.png") },
          "--midi-out name folders" },
        { { a1.getFullPathName(), b.getFullPathName(), path ("c.wav") }, "several inputs need -o DIR" },
        { { a1.getFullPathName(), b.getFullPathName(), "-o", path ("out"), "--jobs", "0" }, "--jobs takes" },
        { { a1.getFullPathName(), b.getFullPathName(), "-o", path ("out"), "--progress", "fancy" },
          "--progress takes" },
        { { a1.getFullPathName(), b.getFullPathName(), "-o", path ("out"), "--set", "mix=200" },
          "outside its range" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = test::runRenderer (c.arguments);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.text.startsWith ("velquist-render: error: ") && run.text.contains (c.expected))
            << run.text;
        // A single line means that no status line for a file and no second error followed.
        EXPECT_EQ (juce::StringArray::fromLines (run.text.trimEnd()).size(), 1) << run.text;
        // The count is zero also when the folder was not created.
        EXPECT_EQ (folder.getChildFile ("out").getNumberOfChildFiles (juce::File::findFiles), 0);
        // The render of x/a.wav would land here in the case that writes to the scratch folder
        // itself.
        EXPECT_FALSE (folder.getChildFile ("a.wav").exists());
    }
}

} // namespace
