/*
 * Checks that the renderer's --save-state option writes settings a plug-in instance can load,
 * alone or along with a render. The tests launch the renderer program and look at its exit code,
 * error output and files. The saved XML is compared with a preset saved in this process, or loaded
 * into a fresh processor whose parameters are then read. The last test makes the folder read-only
 * to show that a failed save leaves the old file as it was.
 */
#include "AudioFiles.h"
#include "ParameterText.h"
#include "processor/ParameterIds.h"
#include "processor/StateLoader.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/RendererRun.h"
#include "support/TestSignals.h"
#include "ui/UserPresetFiles.h"

#include <gtest/gtest.h>

namespace velquist
{
namespace
{
namespace id = ParameterIds;

struct RunResult
{
    int exitCode;
    juce::String errorOutput;
};

// Captures standard error only, so the text in the result never contains normal output.
RunResult run (const juce::StringArray& command)
{
    const auto result = test::runProgram (command, juce::ChildProcess::wantStdErr, 60000);
    return { result.exitCode, result.text };
}

// The prefix goes in front of the renderer's path, so another program can start the renderer, as
// the last test does to change user.
RunResult runRenderer (const juce::StringArray& arguments, const juce::StringArray& prefix = {})
{
    juce::StringArray command (prefix);
    command.add (VELQUIST_RENDER_EXE);
    command.addArray (arguments);
    return run (command);
}

// Parameters hold a value from 0 to 1, which is converted here to the parameter's own units; a
// choice comes out as its index. The ID must name an existing parameter, because the pointer is
// used unchecked.
float plainValue (VelquistAudioProcessor& processor, const juce::String& parameterId)
{
    auto* parameter = processor.parameters.getParameter (parameterId);
    return parameter->convertFrom0to1 (parameter->getValue());
}

class RenderSaveState : public testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name; the directory is made by the next line.
        folder = juce::File::createTempFile ("velquist-save-state");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override
    {
        // The last test leaves the folder read-only, which would block deleting its contents.
        // TearDown also runs after a failed assertion or a skip, so the permission is restored in
        // those cases too.
        folder.setReadOnly (false);
        folder.deleteRecursively();
    }

    juce::File folder;
};

TEST_F (RenderSaveState, AloneItWritesTheSettingsAsTheEditorWould)
{
    const auto file = folder.getChildFile ("take 3.xml");
    const auto result = runRenderer ({ "--save-state", file.getFullPathName(), "--set", "scaleType=Major",
                                       "--set", "retuneSpeed=3", "--set", "bypass=on" });
    ASSERT_EQ (result.exitCode, 0) << result.errorOutput;

    // Applies the same three settings in this process and saves them with the preset function, as
    // a reference for the exact text of the renderer's file.
    VelquistAudioProcessor expected;
    for (const auto& [parameterId, text] :
         { std::pair{ "scaleType", "Major" }, std::pair{ "retuneSpeed", "3" }, std::pair{ "bypass", "on" } })
        ASSERT_TRUE (setParameterFromText (expected, parameterId, text).isEmpty());
    const auto editorFile = folder.getChildFile ("from the editor.xml");
    ASSERT_TRUE (saveUserPresetFile (expected.parameters, editorFile));
    EXPECT_EQ (file.loadFileAsString(), editorFile.loadFileAsString());

    // A fresh processor shows that the file also loads. Major reads back as 1, its index among the
    // choices.
    VelquistAudioProcessor loaded;
    ASSERT_TRUE (StateLoader (loaded.parameters).loadPresetFile (file).isEmpty());
    EXPECT_FLOAT_EQ (plainValue (loaded, id::scaleType), 1.0f);
    EXPECT_FLOAT_EQ (plainValue (loaded, id::retuneSpeed), 3.0f);
    EXPECT_FLOAT_EQ (plainValue (loaded, id::bypass), 1.0f);
}

TEST_F (RenderSaveState, BesideARenderItWritesBoth)
{
    juce::AudioBuffer<float> input (1, 12000);
    const auto noise = test::makeNoise (input.getNumSamples(), 0.2f, 3);
    input.copyFrom (0, 0, noise.data(), input.getNumSamples());
    const auto inputFile = folder.getChildFile ("in.wav");
    ASSERT_TRUE (writeWavFile (inputFile, input, 48000.0, 24).isEmpty());

    const auto output = folder.getChildFile ("out.wav");
    const auto state = folder.getChildFile ("state.xml");
    const auto result = runRenderer ({ inputFile.getFullPathName(), output.getFullPathName(), "-q", "--set",
                                       "reverb=0", "--save-state", state.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.errorOutput;
    EXPECT_TRUE (output.existsAsFile());

    VelquistAudioProcessor loaded;
    ASSERT_TRUE (StateLoader (loaded.parameters).loadPresetFile (state).isEmpty());
    EXPECT_FLOAT_EQ (plainValue (loaded, id::reverb), 0.0f);
}

TEST_F (RenderSaveState, NeedsAFileName)
{
    // The option is the last argument, so nothing follows that could serve as its value.
    const auto result = runRenderer ({ "--save-state" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.errorOutput.contains ("--save-state needs a value")) << result.errorOutput;
}

TEST_F (RenderSaveState, AnUnwritableFolderLeavesTheExistingFileWhole)
{
    const auto existing = folder.getChildFile ("Lead.xml");
    // Holds an amount of 12 while the run below sets 90, so an overwritten file would differ from
    // this text.
    const juce::String original = "<VelquistState><PARAM id=\"amount\" value=\"12\"/></VelquistState>";
    ASSERT_TRUE (existing.replaceWithText (original));
   #if JUCE_WINDOWS
    // A read-only attribute on a Windows folder does not stop writes into it, and there is no
    // other user to run as.
    GTEST_SKIP() << "cannot make a folder unwritable on Windows";
   #endif
    ASSERT_TRUE (folder.setReadOnly (true));

    // The file itself stays writable: only the folder is not, so a save that wrote straight into
    // the file would succeed, and one through a temporary file beside it must fail. A privileged
    // user writes into read-only folders all the same; then the renderer, which saves through the
    // same function, runs as an unprivileged user who may write the file but not the folder.
    juce::StringArray asUnprivileged;
    // Creating a file is the direct test of whether the read-only folder binds the current user.
    const auto probe = folder.getChildFile ("probe");
    if (probe.create().wasOk())
    {
        // Removed again because the final check counts the folder's entries.
        probe.deleteFile();
        const juce::File setpriv ("/usr/bin/setpriv");
        asUnprivileged = { setpriv.getFullPathName(), "--reuid=65534", "--regid=65534", "--clear-groups" };
        // The --help run shows that the user can be switched and that the other user can start the
        // renderer. Only then is the file opened to writing by everyone, so that the folder alone
        // stands in the way.
        if (!setpriv.existsAsFile() || runRenderer ({ "--help" }, asUnprivileged).exitCode != 0 ||
            run ({ "chmod", "666", existing.getFullPathName() }).exitCode != 0)
            GTEST_SKIP() << "cannot make a folder unwritable for this user, nor run as another";
    }
    else
    {
        // Confirms that the file itself accepts writes, so the failed save below is due to the
        // folder.
        ASSERT_TRUE (existing.hasWriteAccess());
        VelquistAudioProcessor processor;
        EXPECT_FALSE (saveUserPresetFile (processor.parameters, existing));
    }

    const auto result =
        runRenderer ({ "--save-state", existing.getFullPathName(), "--set", "amount=90" }, asUnprivileged);
    EXPECT_EQ (result.exitCode, 1) << result.errorOutput;
    EXPECT_TRUE (result.errorOutput.contains ("cannot write")) << result.errorOutput;
    EXPECT_EQ (existing.loadFileAsString(), original);
    // The one entry left must be Lead.xml.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
        << "a temporary file was left";
}

} // namespace
} // namespace velquist
