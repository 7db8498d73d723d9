// The stand-alone app on a real X display, driven with xdotool as a user would drive it: the
// parameters are read back from the state that the app keeps in its settings file on quit, and
// from the preset file that its save dialog wrote.

#include "processor/ParameterIds.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/ComponentPixels.h"
#include "support/EditorInspector.h"
#include "ui/VelquistAudioProcessorEditor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace velquist
{
namespace
{
namespace id = ParameterIds;
using Editor = VelquistAudioProcessorEditor;

constexpr int stepPauseMs = 300;

juce::File findProgram (const juce::String& name)
{
    for (const auto& folder : juce::StringArray::fromTokens (
             juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", {}))
        if (const auto candidate = juce::File (folder).getChildFile (name); candidate.existsAsFile())
            return candidate;
    return {};
}

/** A child process that is ended, by its own id, if it is still running when this goes. */
class ScopedProcess
{
public:
    bool start (const juce::StringArray& command) { return process.start (command, 0); }
    bool isRunning() { return process.isRunning(); }
    bool waitForExit (int timeoutMs) { return process.waitForProcessToFinish (timeoutMs); }
    void end()
    {
        if (process.isRunning())
            process.kill();
        process.waitForProcessToFinish (5000);
    }
    ~ScopedProcess() { end(); }

private:
    juce::ChildProcess process;
};

/** A private X server, so that nothing else on a shared display comes between the clicks and
    the window, and a developer's own desktop is left alone. It listens on the abstract socket
    only: ended without warning, it leaves just its lock file, which goes with it here. */
class VirtualDisplay
{
public:
    ~VirtualDisplay()
    {
        if (name.isEmpty())
            return;
        server->end();
        lock.deleteFile();
    }

    /** Starts the server on the first free display number; ready is asked with the display's
        name until it answers. */
    bool start (const juce::File& xvfb, const std::function<bool (const juce::String&)>& ready)
    {
        for (int number = 140; number < 200; ++number)
        {
            lock = juce::File ("/tmp/.X" + juce::String (number) + "-lock");
            if (lock.exists())
                continue;
            const auto candidate = ":" + juce::String (number);
            server = std::make_unique<ScopedProcess>();
            if (!server->start ({ xvfb.getFullPathName(), candidate, "-screen", "0", "1600x1000x24",
                                  "-nolisten", "tcp", "-nolisten", "unix" }))
                return false;
            for (int waited = 0; waited < 10000 && server->isRunning(); waited += 100)
            {
                if (ready (candidate))
                {
                    name = candidate;
                    return true;
                }
                juce::Thread::sleep (100);
            }
            server->end(); // the number was taken after all: try the next
        }
        return false;
    }

    juce::String name;

private:
    std::unique_ptr<ScopedProcess> server;
    juce::File lock;
};

struct ToolResult
{
    int exitCode;
    juce::String output;
};

ToolResult runOnDisplay (const juce::String& display, const juce::StringArray& command)
{
    juce::StringArray full{ "env", "DISPLAY=" + display };
    full.addArray (command);
    juce::ChildProcess process;
    if (!process.start (full, juce::ChildProcess::wantStdOut))
        return { -1, {} };
    const auto output = process.readAllProcessOutput();
    if (!process.waitForProcessToFinish (20000))
        process.kill();
    return { (int) process.getExitCode(), output };
}

/** Where the editor's parts are, in editor pixels, from an editor laid out and painted here. */
struct EditorMap
{
    juce::Point<int> nextPreset, save, load, bypass, keyE;
    juce::Point<int> headerBand{ 700, 4 }, headerRule{ 700, 53 };
};

EditorMap mapEditor()
{
    VelquistAudioProcessor processor;
    Editor editor (processor);
    test::renderComponent (editor, juce::Colours::black); // the keyboard learns its keys when painted

    const auto controls = EditorInspector::controls (editor);
    auto& keyboard = EditorInspector::keyboard (editor);
    // Low on the white key, clear of the black keys beside it.
    const auto key = keyboard.getKeyBounds (4);
    const juce::Point<float> onKey (key.getCentreX(), key.getY() + key.getHeight() * 0.85f);
    EXPECT_EQ (keyboard.findKeyAt (onKey), 4);

    return { controls.next.getBounds().getCentre(), controls.save.getBounds().getCentre(),
             controls.load.getBounds().getCentre(), controls.bypass.getBounds().getCentre(),
             keyboard.getPosition() + onKey.roundToInt() };
}

class StandaloneApp : public testing::Test
{
protected:
    void SetUp() override
    {
        app = juce::File (VELQUIST_STANDALONE_EXE);
        xdotool = findProgram ("xdotool");
        import = findProgram ("import");
        const auto xvfb = findProgram ("Xvfb");
        if (!app.existsAsFile())
            GTEST_SKIP() << "the stand-alone app is not built: " << app.getFullPathName();
        if (xdotool == juce::File() || import == juce::File())
            GTEST_SKIP() << "needs xdotool and ImageMagick's import";

        if (xvfb != juce::File())
            ASSERT_TRUE (display.start (xvfb,
                                        [this] (const juce::String& candidate) {
                                            return runOnDisplay (candidate, { xdotool.getFullPathName(),
                                                                              "getmouselocation" })
                                                       .exitCode == 0;
                                        }))
                << "could not start Xvfb";
        else if (const auto existing = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
                 existing.isNotEmpty())
            display.name = existing;
        else
            GTEST_SKIP() << "needs Xvfb or a display";

        home = juce::File::createTempFile ("velquist-home");
        ASSERT_TRUE (home.createDirectory().wasOk());
    }

    void TearDown() override { home.deleteRecursively(); }

    ToolResult tool (const juce::File& program, juce::StringArray arguments)
    {
        arguments.insert (0, program.getFullPathName());
        return runOnDisplay (display.name, arguments);
    }

    void launch()
    {
        // No JACK server is started for the app: it would outlive the test.
        ASSERT_TRUE (appProcess.start ({ "env", "HOME=" + home.getFullPathName(), "DISPLAY=" + display.name,
                                         "JACK_NO_START_SERVER=1", app.getFullPathName() }));
        for (int waited = 0; waited < 20000 && window.isEmpty(); waited += 100)
        {
            ASSERT_TRUE (appProcess.isRunning()) << "the app quit on its own";
            window = tool (xdotool, { "search", "--name", "^Velquist$" })
                         .output.trim()
                         .upToFirstOccurrenceOf ("\n", false, false);
            juce::Thread::sleep (100);
        }
        ASSERT_TRUE (window.isNotEmpty()) << "no window appeared";
    }

    std::optional<juce::Rectangle<int>> windowBounds()
    {
        const auto lines =
            juce::StringArray::fromLines (tool (xdotool, { "getwindowgeometry", "--shell", window }).output);
        juce::StringPairArray fields;
        for (const auto& line : lines)
            fields.set (line.upToFirstOccurrenceOf ("=", false, false),
                        line.fromFirstOccurrenceOf ("=", false, false));
        if (fields["WIDTH"].isEmpty())
            return std::nullopt;
        return juce::Rectangle<int> (fields["X"].getIntValue(), fields["Y"].getIntValue(),
                                     fields["WIDTH"].getIntValue(), fields["HEIGHT"].getIntValue());
    }

    juce::Image screenshot()
    {
        const auto file = home.getChildFile ("screen.png");
        file.deleteFile();
        tool (import, { "-window", "root", file.getFullPathName() });
        return juce::ImageFileFormat::loadFrom (file);
    }

    void click (juce::Point<int> screenPosition)
    {
        tool (xdotool, { "mousemove", "--sync", juce::String (screenPosition.x),
                         juce::String (screenPosition.y), "click", "1" });
        juce::Thread::sleep (stepPauseMs);
    }

    /** Types a file name into the framework's file dialog of that title and confirms it. */
    void answerFileDialog (const juce::String& title, const juce::String& fileName)
    {
        juce::String dialog;
        for (int waited = 0; waited < 10000 && dialog.isEmpty(); waited += 100)
        {
            dialog = tool (xdotool, { "search", "--name", "^" + title + "$" }).output.trim();
            juce::Thread::sleep (100);
        }
        ASSERT_TRUE (dialog.isNotEmpty()) << "no dialog \"" << title << "\" appeared";

        // The file name box spans the dialog above its buttons, 64 pixels from the bottom.
        const auto lines =
            juce::StringArray::fromLines (tool (xdotool, { "getwindowgeometry", "--shell", dialog }).output);
        juce::StringPairArray fields;
        for (const auto& line : lines)
            fields.set (line.upToFirstOccurrenceOf ("=", false, false),
                        line.fromFirstOccurrenceOf ("=", false, false));
        click ({ fields["X"].getIntValue() + fields["WIDTH"].getIntValue() / 2,
                 fields["Y"].getIntValue() + fields["HEIGHT"].getIntValue() - 64 });
        tool (xdotool, { "type", "--delay", "20", fileName });
        tool (xdotool, { "key", "Return" });

        bool closed = false;
        for (int waited = 0; waited < 10000 && !closed; waited += 100)
        {
            juce::Thread::sleep (100);
            closed = tool (xdotool, { "search", "--name", "^" + title + "$" }).output.trim().isEmpty();
        }
        ASSERT_TRUE (closed) << "the dialog \"" << title << "\" stayed open";
        juce::Thread::sleep (stepPauseMs);
    }

    juce::File app, xdotool, import, home;
    VirtualDisplay display;
    ScopedProcess appProcess;
    juce::String window;
};

TEST_F (StandaloneApp, ClicksOnTheEditorChangeTheParametersThatTheAppKeeps)
{
    const auto map = mapEditor();
    launch();
    if (HasFatalFailure())
        return;

    // The editor fills the window's content at the bottom, inside the resizable border; above it
    // are the title bar and the wrapper's notice bar.
    // Up to 45 s: on a busy machine the app's first paint once came after the 15 s allowed before.
    juce::Point<int> editorOrigin;
    bool editorShown = false;
    juce::String lastBounds = "none";
    for (int waited = 0; waited < 45000 && !editorShown; waited += 250)
    {
        if (const auto bounds = windowBounds())
        {
            lastBounds = bounds->toString();
            const int border = (bounds->getWidth() - Editor::defaultWidth) / 2;
            editorOrigin = { bounds->getX() + border, bounds->getBottom() - border - Editor::defaultHeight };
            const auto image = screenshot();
            editorShown = image.isValid() &&
                          test::pixelNear (image, editorOrigin.x + map.headerBand.x,
                                           editorOrigin.y + map.headerBand.y, juce::Colour (0xff121722), 0) &&
                          test::pixelNear (image, editorOrigin.x + map.headerRule.x,
                                           editorOrigin.y + map.headerRule.y, juce::Colour (0xff253047), 0);
        }
        if (!editorShown)
            juce::Thread::sleep (250);
    }
    ASSERT_TRUE (editorShown) << "the editor's header was not found on the screen (the window's bounds: "
                              << lastBounds << ")";

    click (editorOrigin + map.nextPreset);
    click (editorOrigin + map.keyE);
    click (editorOrigin + map.bypass);

    // The toggled-on bypass button shows its red fill once the pointer has left it.
    const auto away = editorOrigin + map.headerBand;
    tool (xdotool, { "mousemove", "--sync", juce::String (away.x), juce::String (away.y) });
    juce::Thread::sleep (stepPauseMs);
    const auto bypassFill = editorOrigin + map.bypass + juce::Point<int> (-20, -8);
    EXPECT_TRUE (test::pixelNear (screenshot(), bypassFill.x, bypassFill.y,
                                  juce::Colour (0xff121722).overlaidWith (juce::Colour (0x52ff5277))));

    // SAVE writes these settings into the preset folder under the app's home, adding the
    // extension; ">" moves on to "Big Chorus"; LOAD brings the saved settings back.
    click (editorOrigin + map.save);
    answerFileDialog ("Save Velquist Preset", "Lead Take");
    if (HasFatalFailure())
        return;
    const auto presetFile = home.getChildFile (".config/QUILLMERE/Velquist/Presets/Lead Take.xml");
    const auto preset = juce::parseXML (presetFile);
    ASSERT_NE (preset, nullptr) << "no preset at " << presetFile.getFullPathName();
    EXPECT_EQ (preset->getNumChildElements(), id::numParameters);
    EXPECT_DOUBLE_EQ (preset->getChildByAttribute ("id", id::bypass)->getDoubleAttribute ("value"), 1.0);
    EXPECT_DOUBLE_EQ (preset->getChildByAttribute ("id", id::retuneSpeed)->getDoubleAttribute ("value"), 0.0);

    click (editorOrigin + map.nextPreset);
    click (editorOrigin + map.load);
    answerFileDialog ("Load Velquist Preset", "Lead Take.xml");
    if (HasFatalFailure())
        return;

    // The window's own close button, top right in its title bar, saves the state and quits.
    const auto bounds = windowBounds();
    ASSERT_TRUE (bounds.has_value());
    click ({ bounds->getRight() - 17, bounds->getY() + 15 });
    ASSERT_TRUE (appProcess.waitForExit (15000)) << "the app did not quit from its close button";

    const auto settings = juce::parseXML (home.getChildFile (".config").getChildFile ("Velquist.settings"));
    ASSERT_NE (settings, nullptr) << "no settings file was written";
    auto* entry = settings->getChildByAttribute ("name", "filterState");
    ASSERT_NE (entry, nullptr);
    juce::MemoryBlock blob;
    ASSERT_TRUE (blob.fromBase64Encoding (entry->getStringAttribute ("val")));

    VelquistAudioProcessor saved;
    saved.setStateInformation (blob.getData(), (int) blob.getSize());
    auto plain = [&saved] (const juce::String& parameterId)
    {
        auto* parameter = saved.parameters.getParameter (parameterId);
        return parameter->convertFrom0to1 (parameter->getValue());
    };

    EXPECT_EQ (saved.getCurrentProgram(), 2) << "\">\" twice from the first preset; loading a file keeps it";
    EXPECT_FLOAT_EQ (plain (id::retuneSpeed), 0.0f) << "\"Hard Tune\", saved and loaded again";
    EXPECT_FLOAT_EQ (plain (id::harmonyMode), plainChoice (HarmonyMode::off))
        << "\"Big Chorus\" is undone by the load";
    EXPECT_FLOAT_EQ (plain (id::scaleType), plainChoice (ScaleQuantizer::customScaleIndex))
        << "a key click makes the scale custom";
    const bool cMinorPlusE[] = { true, false, true, true, true, true, false, true, true, false, true, false };
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ (plain (id::customNote (k)) > 0.5f, cMinorPlusE[k]) << "custom note " << k;
    EXPECT_FLOAT_EQ (plain (id::bypass), 1.0f);
}

} // namespace
} // namespace velquist
