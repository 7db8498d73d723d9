// Long takes: the renderer streams in constant memory, writes files other tools read without
// complaint, shows bars only on a terminal, and leaves nothing behind when interrupted.

#include "WavFileWriter.h"
#include "support/RendererRun.h"

#include <gtest/gtest.h>

namespace velquist
{
namespace
{

// Adds two things to the scratch folder: tone files of nearly any length made in little memory,
// and a search for temporary files a run may have left.
class RenderStreaming : public test::ScratchFolder
{
protected:
    /** seconds of a 220 Hz tone, mono at 48 kHz, written in pieces. */
    juce::File writeTone (const juce::String& name, double seconds)
    {
        constexpr double rate = 48000.0;
        const auto file = folder.getChildFile (name);
        WavFileWriter writer (file, rate, 1, 24);
        EXPECT_EQ (writer.open(), "");
        // One second at 48 kHz. The same buffer is refilled for each piece, so even the two-hour
        // take needs only this much memory for its samples.
        juce::AudioBuffer<float> piece (1, 48000);
        // Only whole pieces are written: 15.0 gives 15 of them, and 0.5 gives one piece of 48000
        // samples.
        for (juce::int64 start = 0; start < (juce::int64) (seconds * rate); start += piece.getNumSamples())
        {
            // The phase comes from the position in the whole file, start + i, and not from the
            // position in the piece. Otherwise the tone could jump at each join.
            for (int i = 0; i < piece.getNumSamples(); ++i)
                piece.setSample (0, i,
                                 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 *
                                                          (double) (start + i) / rate));
            EXPECT_TRUE (writer.write (piece, 0, piece.getNumSamples()));
        }
        // open and commit report success with an empty text.
        EXPECT_EQ (writer.commit(), "");
        return file;
    }

    juce::Array<juce::File> temporaryFiles() const
    {
        juce::Array<juce::File> found;
        // Subfolders are searched too, since a batch writes into one.
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
            if (file.getFileName().contains ("_temp"))
                found.add (file);
        return found;
    }
};

#if VELQUIST_TEST_POSIX_PROCESS
TEST_F (RenderStreaming, MemoryDoesNotGrowWithTheTakesLength)
{
    const auto shortTake = writeTone ("short.wav", 15.0);
    const auto longTake = writeTone ("long.wav", 60.0);
    // Index 0 is the 15 s take and index 1 the 60 s take, in the order of the loop below. At 1 MB
    // per second of take the 45 s between them would add about 45 MB, nearly three times the 16 MB
    // allowed.
    juce::int64 peaks[2] = {};
    int k = 0;
    for (const auto& take : { shortTake, longTake })
    {
        // The pitch file, the plot and the report are all asked for, so that a side product
        // collecting data over the whole take would show up in the peak as well.
        const auto run = test::runRenderer ({ take.getFullPathName(), path ("out.wav"), "--pitch-csv",
                                              path ("out.csv"), "--plot", path ("out.png"), "--report" },
                                            juce::ChildProcess::wantStdErr, 120000);
        ASSERT_EQ (run.exitCode, 0) << run.ending() << run.text;
        peaks[k++] = run.peakMemoryKb;
        const auto audio = test::readAudio (folder.getChildFile ("out.wav"));
        ASSERT_TRUE (audio.has_value());
        // Shows that the take was rendered to its end, since a run that stopped early would also
        // use little memory. The output is longer than the input because of the tail.
        EXPECT_GT (audio->getNumSamples(), (int) (take == longTake ? 60.0 * 48000.0 : 15.0 * 48000.0));
    }
    // Holding the take, its render and the writer's copy cost about 1 MB per second of take.
    EXPECT_LT (peaks[1] - peaks[0], 16 * 1024) << peaks[0] << " KB for 15 s, " << peaks[1] << " KB for 60 s";
}

TEST_F (RenderStreaming, AnInterruptedRenderLeavesNoTemporaryFilesAndFails)
{
    // Two minutes of audio, so that the render is still under way when the signal arrives.
    const auto take = writeTone ("take.wav", 120.0);
    const struct
    {
        int signal;
        juce::StringArray arguments;
    } cases[] = {
        { SIGINT, { take.getFullPathName(), path ("out.wav"), "--pitch-csv", path ("out.csv") } },
        { SIGTERM, { take.getFullPathName(), path ("out.wav") } },
        { SIGINT, { take.getFullPathName(), "-o", path ("batch") } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        juce::StringArray command{ VELQUIST_RENDER_EXE };
        command.addArray (c.arguments);
        test::RunningProgram program;
        ASSERT_TRUE (program.start (command, juce::ChildProcess::wantStdErr));
        // A temporary file shows that writing has begun. A signal sent earlier would find nothing
        // to clean up and prove little. The second search looks where the batch case writes.
        const bool started = test::RunningProgram::waitForFile (folder, "_temp", 20000) ||
                             test::RunningProgram::waitForFile (folder.getChildFile ("batch"), "_temp", 1000);
        // Not a fatal check: the program is running and still has to be signalled and collected
        // below.
        EXPECT_TRUE (started);
        program.sendSignal (c.signal);
        const auto run = program.finish (30000);
        // The shell convention for a run ended by a signal: 130 for SIGINT (2) and 143 for SIGTERM
        // (15). The program has to return this code itself, hence the check for signal 0 that
        // follows.
        EXPECT_EQ (run.exitCode, 128 + c.signal) << run.ending() << run.text;
        EXPECT_EQ (run.signal, 0) << "stopped by its own handler, not by the signal";
        EXPECT_TRUE (temporaryFiles().isEmpty()) << temporaryFiles()[0].getFullPathName();
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
        EXPECT_FALSE (folder.getChildFile ("batch/take.wav").exists());
    }
    EXPECT_TRUE (take.existsAsFile()) << "finished files stay";
}

TEST_F (RenderStreaming, ProgressBarsOnlyOnATerminal)
{
    const auto script = juce::File ("/usr/bin/script");
    if (!script.existsAsFile())
        GTEST_SKIP() << "needs script(1) for a pseudo-terminal";
    const auto take = writeTone ("take.wav", 21.0);
    writeTone ("b.wav", 1.0);
    const juce::StringArray single{ take.getFullPathName(), path ("out.wav") };
    const juce::StringArray batch{ take.getFullPathName(), path ("b.wav"), "-o", path ("batch") };
    for (const auto& arguments : { single, batch })
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto piped = test::runRenderer (arguments);
        EXPECT_EQ (piped.exitCode, 0) << piped.ending();
        // A carriage return or an escape sequence is what redraws a line in place. In a pipe or a
        // log file it would only be clutter.
        EXPECT_FALSE (piped.text.containsChar ('\r') || piped.text.contains ("\x1b[")) << piped.text;
        EXPECT_FALSE (piped.text.contains ("%")) << piped.text;

        // script gives the renderer a terminal of its own and copies what it shows.
        juce::StringArray quoted{ VELQUIST_RENDER_EXE };
        quoted.addArray (arguments);
        // script hands its command to a shell as one string. The quotes keep a path with blanks in
        // one piece.
        for (auto& word : quoted)
            word = word.quoted ('\'');
        const auto shown =
            test::runProgram ({ script.getFullPathName(), "-qec", quoted.joinIntoString (" "), "/dev/null" },
                              juce::ChildProcess::wantStdOut, 120000);
        EXPECT_EQ (shown.exitCode, 0) << shown.ending() << shown.text;
        EXPECT_TRUE (shown.text.contains ("100")) << shown.text;
        EXPECT_TRUE (shown.text.containsChar ('\r')) << shown.text;
    }
}
#endif

TEST_F (RenderStreaming, OutputHeadersAreReadBySoxAndLibsndfileWithoutWarnings)
{
    const auto take = writeTone ("take.wav", 0.5);
    for (const char* bits : { "32", "24" })
    {
        SCOPED_TRACE (bits);
        const auto output = folder.getChildFile (juce::String ("out") + bits + ".wav");
        const auto run =
            test::runRenderer ({ take.getFullPathName(), output.getFullPathName(), "--bits", bits });
        ASSERT_EQ (run.exitCode, 0) << run.ending() << run.text;

        // Counts the readers that actually ran, so that a machine with neither of them skips the
        // test instead of passing it unchecked.
        int tools = 0;
        for (const juce::StringArray& reader :
             { juce::StringArray{ "sox", "--i", output.getFullPathName() },
               juce::StringArray{ "sndfile-info", output.getFullPathName() } })
        {
            // Both streams are collected, because a complaint may appear on either.
            const auto read =
                test::runProgram (reader, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
            // 127 is the usual exit code for a command that was not found.
            if (read.exitCode == -1 || read.exitCode == 127)
                continue; // not installed
            ++tools;
            EXPECT_EQ (read.exitCode, 0) << reader[0] << ": " << read.text;
            // The exit code alone is not enough: a reader may complain about a header and still
            // finish with 0.
            EXPECT_FALSE (read.text.containsIgnoreCase ("warn") || read.text.contains ("****") ||
                          read.text.containsIgnoreCase ("should"))
                << reader[0] << ": " << read.text;
            EXPECT_TRUE (read.text.containsIgnoreCase (juce::String (bits) == "32" ? "float" : "24"))
                << read.text;
        }
        if (tools == 0)
            GTEST_SKIP() << "needs sox or sndfile-info (scripts/install-deps.sh installs both)";

        // A correct header can still stand before silent data, so the samples are read back too.
        // The tone was written at 0.3, and a peak above 0.1 leaves room for what the processing
        // does to the level.
        const auto audio = test::readAudio (output);
        ASSERT_TRUE (audio.has_value());
        EXPECT_GT (audio->getMagnitude (0, 0, audio->getNumSamples()), 0.1f);
    }
}

// Outside the default run (--gtest_also_run_disabled_tests): two hours of take, which before
// held 6.8 GB and failed at the end writing the 2.8 GB output in one call.
TEST_F (RenderStreaming, DISABLED_TwoHourTakeRendersInConstantMemory)
{
    const auto take = writeTone ("two-hours.wav", 7200.0);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto run = test::runRenderer ({ take.getFullPathName(), path ("out.wav"), "--plot",
                                          path ("out.png"), "--pitch-csv", path ("out.csv") },
                                        juce::ChildProcess::wantStdErr, 3600000);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    ASSERT_EQ (run.exitCode, 0) << run.ending() << run.text;
    std::cout << "two-hour render: " << seconds << " s, peak " << run.peakMemoryKb / 1024 << " MB\n";
    // A fixed ceiling of 200 MB, not a comparison with a shorter take.
    EXPECT_LT (run.peakMemoryKb, 200 * 1024);
    const auto out = folder.getChildFile ("out.wav");
    // Eight bytes per frame are two channels of 32-bit samples, which makes 2,764,800,000 bytes.
    // That is more than a 32-bit int can hold, so the cast has to come before the multiplication.
    EXPECT_GT (out.getSize(), (juce::int64) 7200 * 48000 * 8);
    EXPECT_TRUE (folder.getChildFile ("out.png").existsAsFile());
}

} // namespace
} // namespace velquist
