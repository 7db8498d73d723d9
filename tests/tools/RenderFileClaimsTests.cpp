// The renderer never writes over a file it reads or another file it writes, whatever the names.

#include "FileClaims.h"
#include "support/RendererRun.h"

#include <gtest/gtest.h>

namespace velquist
{
namespace
{

// Adds the whole content of a scratch file as a value, so that a test can compare it before and
// after a run.
class RenderFileClaims : public test::ScratchFolder
{
protected:
    // Gives an empty block when the file cannot be read, so a missing a.wav would differ from the
    // original.
    juce::MemoryBlock contents (const juce::String& name) const
    {
        juce::MemoryBlock block;
        folder.getChildFile (name).loadFileAsData (block);
        return block;
    }
};

// Checks the helper the other tests rely on: a crash and a time-out must both reach the caller as
// a non-zero exit code, or a renderer that died would look like one that succeeded.
TEST (RendererRunHelper, ReportsAProgramKilledByASignalAsAFailure)
{
#if VELQUIST_TEST_POSIX_PROCESS
    // The shell sends the signal to itself: $$ is its own process id.
    const auto killed = test::runProgram ({ "sh", "-c", "kill -ABRT $$" });
    EXPECT_EQ (killed.signal, SIGABRT);
    EXPECT_NE (killed.exitCode, 0) << killed.ending();
    // The program sleeps for 30 s and the limit is 300 ms, so the time-out comes first.
    const auto hung = test::runProgram ({ "sleep", "30" }, juce::ChildProcess::wantStdErr, 300);
    EXPECT_TRUE (hung.timedOut);
    EXPECT_NE (hung.exitCode, 0) << hung.ending();
#endif
    // The opposite case, outside the platform switch: a normal exit has code 0 and no signal.
    const auto clean = test::runRenderer ({ "--help" }, juce::ChildProcess::wantStdOut);
    EXPECT_EQ (clean.exitCode, 0) << clean.ending();
    EXPECT_EQ (clean.signal, 0);
}

TEST_F (RenderFileClaims, AnOutputThatIsAnInputOrAnotherOutputIsRefusedBeforeAnythingIsWritten)
{
    writeVowel ("a.wav", 220.0, 0.3);
    // Gives the paths spelled through sub/.. a real folder to pass through.
    folder.getChildFile ("sub").createDirectory();
    const auto link = folder.getChildFile ("link.wav");
    // Remembers whether the link was made; the cases that need it are skipped otherwise.
    const bool linked = folder.getChildFile ("a.wav").createSymbolicLink (link, true);
    const auto hardLink = folder.getChildFile ("hard.wav");
#if VELQUIST_TEST_POSIX_PROCESS
    // The leading :: is needed because the local variable link hides the system function.
    const bool hardLinked = ::link (path ("a.wav").toRawUTF8(), hardLink.getFullPathName().toRawUTF8()) == 0;
#else
    const bool hardLinked = false;
#endif
    const auto original = contents ("a.wav");

    // Paths clash by identity rather than by spelling: sub/../a.wav, the symbolic link and the
    // hard link all reach the bytes of a.wav. With -o sub, the render of c.wav would be sub/c.wav,
    // which is the second input.
    const struct
    {
        juce::StringArray arguments;
        const char* expected;
        bool runs = true;
    } cases[] = {
        { { path ("a.wav"), path ("a.wav") }, "overwritten by its own render" },
        { { path ("a.wav"), path ("sub/../a.wav") }, "overwritten by its own render" },
        { { path ("a.wav"), "-o", path ("a.wav") }, "overwritten by its own render" },
        { { path ("a.wav"), path ("o.wav"), "--pitch-csv", path ("a.wav") }, "would overwrite the input" },
        { { path ("a.wav"), path ("o.wav"), "--save-state", path ("a.wav") }, "would overwrite the input" },
        { { "--set", "tone=5", "--save-state", path ("a.wav"), "--state", path ("a.wav") },
          "would overwrite the --state file" },
        { { path ("a.wav"), path ("o.wav"), "--plot", path ("o.wav") }, "would both be written to" },
        { { path ("a.wav"), path ("o.wav"), "--plot", path ("x"), "--pitch-csv", path ("x") },
          "would both be written to" },
        { { path ("a.wav"), path ("o.wav"), "--plot", path ("sub/../o.wav") }, "would both be written to" },
        { { path ("a.wav"), path ("o.wav"), "--save-state", path ("o.wav") }, "would both be written to" },
        { { path ("a.wav"), path ("o.wav"), "--midi", path ("o.wav") }, "would overwrite the --midi file" },
        { { path ("a.wav"), link.getFullPathName() }, "overwritten by its own render", linked },
        { { link.getFullPathName(), path ("a.wav") }, "overwritten by its own render", linked },
        { { path ("a.wav"), hardLink.getFullPathName() }, "overwritten by its own render", hardLinked },
        { { path ("c.wav"), path ("sub/c.wav"), "-o", path ("sub") }, "would overwrite the input" },
        { { "--demo", path ("d"), "--plot", path ("d/demo-tuned.wav") }, "would both be written to" },
    };
    for (const auto& c : cases)
    {
        if (!c.runs)
            continue;
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = test::runRenderer (c.arguments);
        EXPECT_EQ (run.exitCode, 1) << run.ending();
        EXPECT_TRUE (run.text.startsWith ("velquist-render: error: ") && run.text.contains (c.expected))
            << run.text;
        EXPECT_EQ (contents ("a.wav"), original);
        for (const char* made : { "o.wav", "x", "sub/a.wav", "d/demo-input.wav" })
            EXPECT_FALSE (folder.getChildFile (made).exists()) << made;
    }
#if VELQUIST_TEST_POSIX_PROCESS
    // Where the system makes links at all (Wine's Windows does not), the link cases ran.
    EXPECT_TRUE (linked);
#endif
}

TEST (FileClaimsRule, NamesDifferingOnlyInCaseAreOneFileWhereThePlatformIgnoresCase)
{
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("claims");
    // The rule is passed in, so both variants are tested whatever platform runs them.
    for (const bool caseSensitive : { false, true })
    {
        FileClaims claims (caseSensitive);
        claims.addInput (scratch.getChildFile ("a/Take.wav"), "a/Take.wav", "1");
        claims.addInput (scratch.getChildFile ("b/take.wav"), "b/take.wav", "2");
        EXPECT_EQ (claims.addOutput (scratch.getChildFile ("out/Take.wav"), "the render of Take.wav", "1"),
                   "");
        // Same folder, and the name differs only in case: an error exactly when case is ignored.
        const auto error =
            claims.addOutput (scratch.getChildFile ("out/take.wav"), "the render of take.wav", "2");
        EXPECT_EQ (error.contains ("would both be written to"), !caseSensitive) << error;
        // An output against an input this time: A/TAKE.WAV is a/Take.wav if case is ignored.
        EXPECT_EQ (claims.addOutput (scratch.getChildFile ("A/TAKE.WAV"), "x", "3").isEmpty(), caseSensitive);
    }
}

} // namespace
} // namespace velquist
