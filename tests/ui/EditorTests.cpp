/*
 * Checks the editor's size limits, its layout, how its meters rise and fall, and the pixels it
 * paints. The meter and painting tests write levels straight into the processor's published
 * fields, tick the editor and then read the displayed values or a rendered image. Which tick is
 * used matters: tickWithAudio stands for a tick while audio is running, and a bare timerCallback
 * for one where no new audio has arrived. Layout numbers recur in the painting tests as pixel
 * positions, so a layout change usually means updating both.
 */
#include "processor/VelquistAudioProcessor.h"
#include "support/ComponentPixels.h"
#include "support/EditorInspector.h"
#include "ui/VelquistAudioProcessorEditor.h"

#include <gtest/gtest.h>

namespace velquist
{

namespace
{
using Editor = VelquistAudioProcessorEditor;
using Inspector = EditorInspector;

TEST (Editor, ProcessorCreatesItAtItsDefaultSizeWithItsLimits)
{
    VelquistAudioProcessor processor;
    // The caller owns the editor returned by createEditor. Declared after the processor, it is
    // destroyed first.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    ASSERT_NE (dynamic_cast<Editor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 1120);
    EXPECT_EQ (editor->getHeight(), 680);
    EXPECT_TRUE (editor->isResizable());

    auto* limits = editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 980);
    EXPECT_EQ (limits->getMinimumHeight(), 620);
    EXPECT_EQ (limits->getMaximumWidth(), 1520);
    EXPECT_EQ (limits->getMaximumHeight(), 980);
}

TEST (EditorLayout, BoundsAtTheDefaultSize)
{
    // Each rectangle is x, y, width, height. Where a row doesn't divide evenly, the last column
    // takes the remainder: the pitch knobs share 407 pixels as 135, 135 and 137, and the upper
    // effects row shares 443 as 110, 110, 110 and 113.
    const std::map<std::string, juce::Rectangle<int>> expected{
        { "prevPresetButton", { 150, 11, 26, 32 } },
        { "presetBox", { 179, 11, 166, 32 } },
        { "nextPresetButton", { 348, 11, 26, 32 } },
        { "saveButton", { 380, 11, 46, 32 } },
        { "loadButton", { 430, 11, 46, 32 } },
        { "abSlotButton", { 486, 11, 58, 32 } },
        { "abCopyButton", { 548, 11, 46, 32 } },
        { "linkButton", { 842, 11, 102, 32 } },
        { "liveButton", { 952, 11, 84, 32 } },
        { "bypassButton", { 1042, 11, 66, 32 } },
        { "modePanelArea", { 12, 62, 1096, 68 } },
        { "modeBox", { 24, 84, 120, 38 } },
        { "keyBox", { 152, 84, 66, 38 } },
        { "scaleBox", { 228, 84, 142, 38 } },
        { "scaleKeyboard", { 384, 70, 712, 52 } },
        { "pitchGraph", { 12, 140, 982, 278 } },
        { "meterArea", { 1004, 140, 104, 278 } },
        { "pitchSectionArea", { 12, 428, 427, 226 } },
        { "harmonySectionArea", { 449, 428, 186, 226 } },
        { "fxSectionArea", { 645, 428, 463, 226 } },
        { "retuneKnob", { 22, 460, 135, 93 } },
        { "amountKnob", { 157, 460, 135, 93 } },
        { "humanizeKnob", { 292, 460, 137, 93 } },
        { "formantKnob", { 22, 553, 135, 93 } },
        { "transposeKnob", { 157, 553, 135, 93 } },
        { "mixKnob", { 292, 553, 137, 93 } },
        { "harmonyBox", { 459, 460, 166, 28 } },
        { "harmonyLevelKnob", { 459, 498, 83, 148 } },
        { "harmonyWidthKnob", { 542, 498, 83, 148 } },
        { "characterBox", { 920, 436, 106, 22 } },
        { "delayDivBox", { 1032, 436, 66, 22 } },
        { "gateKnob", { 655, 460, 110, 93 } },
        { "deEssKnob", { 765, 460, 110, 93 } },
        { "compressKnob", { 875, 460, 110, 93 } },
        { "toneKnob", { 985, 460, 113, 93 } },
        { "doublerKnob", { 655, 553, 147, 93 } },
        { "delayKnob", { 802, 553, 147, 93 } },
        { "reverbKnob", { 949, 553, 149, 93 } },
    };

    VelquistAudioProcessor processor;
    Editor editor (processor);
    const auto actual = Inspector::layout (editor);
    // With equal sizes, a missing or extra area fails here. A renamed one makes at() below throw,
    // which also fails the test.
    ASSERT_EQ (actual.size(), expected.size());
    for (const auto& entry : actual)
        EXPECT_EQ (entry.bounds, expected.at (entry.name)) << entry.name << " is " << entry.bounds.toString();
}

TEST (EditorLayout, OnlyTheGraphRowGrowsWithTheHeight)
{
    struct Case
    {
        int width, height, graphRowHeight;
    };
    // In all three cases the height minus the graph row is 402: 140 above the graph, a gap of 10,
    // the 226 high sections and 26 below them.
    for (const auto& c : { Case{ 980, 620, 218 }, Case{ 1120, 680, 278 }, Case{ 1520, 980, 578 } })
    {
        VelquistAudioProcessor processor;
        Editor editor (processor);
        editor.setSize (c.width, c.height);

        const auto graph = Inspector::graph (editor);
        EXPECT_EQ (graph.getHeight(), c.graphRowHeight) << c.width << " x " << c.height;
        EXPECT_EQ (Inspector::meters (editor).getHeight(), c.graphRowHeight) << c.width << " x " << c.height;
        // Takes off two side margins of 12, the meter area of 104 and the gap of 10 before it, so
        // the default width of 1120 leaves 982.
        EXPECT_EQ (graph.getWidth(), c.width - 24 - 104 - 10) << c.width << " x " << c.height;

        const auto section = Inspector::pitchSection (editor);
        EXPECT_EQ (section.getHeight(), 226) << c.width << " x " << c.height;
        EXPECT_EQ (section.getBottom(), c.height - 26) << c.width << " x " << c.height;
    }
}

TEST (EditorLayout, HeaderControlsKeepTheirSizesAndTheRightGroupFollowsTheEdge)
{
    VelquistAudioProcessor processor;
    Editor editor (processor);
    const auto reference = Inspector::headerControls (editor);
    // The bounds are copied now because the controls themselves move when the editor is resized
    // below.
    std::vector<juce::Rectangle<int>> atDefault;
    for (const auto* control : reference)
        atDefault.push_back (control->getBounds());

    // Indices 0 to 6 are the preset, file and A/B controls, which stay at the left.
    constexpr size_t firstRightControl = 7; // link, live, bypass
    for (const int width : { 980, 1300, 1520 })
    {
        editor.setSize (width, 700);
        const auto controls = Inspector::headerControls (editor);
        for (size_t i = 0; i < controls.size(); ++i)
        {
            const auto bounds = controls[i]->getBounds();
            // The right group keeps its distance to the right edge. At width 980 the shift is
            // -140, so the link button moves from x 842 to 702, still clear of the copy button,
            // which ends at 594.
            const int shift = i >= firstRightControl ? width - 1120 : 0;
            EXPECT_EQ (bounds, atDefault[i].translated (shift, 0))
                << "header control " << i << " at width " << width << " is " << bounds.toString();
        }
    }
}

TEST (EditorMeters, RisesShowAtOnceAndFallsDecayPerTick)
{
    VelquistAudioProcessor processor;
    Editor editor (processor);

    // The test plays the part of the audio callback by writing the levels the editor picks up on
    // its next tick.
    processor.inputLevelDb = -20.0f;
    processor.outputLevelDb = -10.0f;
    processor.compressorReductionDb = 6.0f;
    processor.deEsserReductionDb = 4.0f;
    Inspector::tickWithAudio (editor);
    auto m = Inspector::meterValues (editor);
    EXPECT_FLOAT_EQ (m.inDb, -20.0f);
    EXPECT_FLOAT_EQ (m.outDb, -10.0f);
    EXPECT_FLOAT_EQ (m.compGrDb, 6.0f);
    EXPECT_FLOAT_EQ (m.deEssGrDb, 4.0f);

    processor.inputLevelDb = -100.0f;
    processor.outputLevelDb = -100.0f;
    processor.compressorReductionDb = 0.0f;
    processor.deEsserReductionDb = 0.0f;
    // Two ticks lower the levels by 1.2 dB each, from -20 to -22.4. The reductions shrink by a
    // factor instead, 0.88 for the compressor and 0.86 for the de-esser, so 6 dB becomes about
    // 4.65 and 4 dB about 2.96.
    Inspector::tickWithAudio (editor);
    Inspector::tickWithAudio (editor);
    m = Inspector::meterValues (editor);
    EXPECT_NEAR (m.inDb, -22.4f, 1.0e-4f);
    EXPECT_NEAR (m.outDb, -12.4f, 1.0e-4f);
    EXPECT_NEAR (m.compGrDb, 6.0f * 0.88f * 0.88f, 1.0e-5f);
    EXPECT_NEAR (m.deEssGrDb, 4.0f * 0.86f * 0.86f, 1.0e-5f);

    // A published level above the decaying display replaces it at once; one below does not.
    processor.inputLevelDb = -22.0f;
    processor.outputLevelDb = -30.0f;
    // IN would have decayed to -23.6, so the published -22 wins. OUT decays to -13.6, which is
    // still above the published -30.
    Inspector::tickWithAudio (editor);
    m = Inspector::meterValues (editor);
    EXPECT_FLOAT_EQ (m.inDb, -22.0f);
    EXPECT_NEAR (m.outDb, -13.6f, 1.0e-4f);
}

TEST (EditorMeters, DecayPastTheFloorUntilTheSilentLevelTakesOver)
{
    VelquistAudioProcessor processor;
    Editor editor (processor);
    processor.outputLevelDb = -100.0f;

    // The limit of 100 turns a meter that never falls into a failed count instead of an endless
    // loop.
    int ticks = 0;
    for (; ticks < 100 && Inspector::meterValues (editor).outDb > -100.0f; ++ticks)
        editor.timerCallback();
    // From -96 dB: -97.2, -98.4, -99.6, -100.8, and then the published -100 is greater.
    EXPECT_EQ (ticks, 4);
    // Another step would reach -102, so the published -100 takes over and the display settles
    // there.
    editor.timerCallback();
    EXPECT_FLOAT_EQ (Inspector::meterValues (editor).outDb, -100.0f);
}

TEST (EditorMeters, MetersAndTheSungNoteGoIdleWhenTheAudioStops)
{
    VelquistAudioProcessor processor;
    Editor editor (processor);
    editor.setSize (1120, 680);

    // What a running device last published, and then nothing more: the device has stopped.
    processor.inputLevelDb = -12.0f;
    processor.outputLevelDb = -6.0f;
    processor.compressorReductionDb = 9.0f;
    processor.deEsserReductionDb = 5.0f;
    processor.displayVoiced = true;
    processor.displayNoteNumber = 69;
    Inspector::tickWithAudio (editor);
    ASSERT_FLOAT_EQ (Inspector::meterValues (editor).outDb, -6.0f);

    // The A key, below the black keys: lit while the audio runs (A is not in C minor).
    const juce::Colour panel (0xff121722);
    // The keyboard's top left corner from the layout, (384, 70), plus an offset inside it.
    const juce::Point<int> keyA (384 + 557, 70 + 31);
    auto image = test::renderComponent (editor, juce::Colours::magenta);
    EXPECT_TRUE (test::pixelNear (image, keyA.x, keyA.y, test::over (panel, 0x8c00e5ff))) << "A lit";

    // At 1.2 dB a tick, OUT needs 45 ticks to fall from -6 to -60 and IN needs 40, so 90 leaves a
    // wide margin. The reductions drop below 0.1 dB well within that too.
    for (int tick = 0; tick < 90; ++tick) // about 1.4 s
        editor.timerCallback();
    const auto m = Inspector::meterValues (editor);
    EXPECT_LE (m.inDb, -60.0f) << "an empty IN track";
    EXPECT_LE (m.outDb, -60.0f) << "an empty OUT track";
    EXPECT_LT (m.compGrDb, 0.1f);
    EXPECT_LT (m.deEssGrDb, 0.1f);
    EXPECT_EQ (Inspector::pitchGraph (editor).getStatusReadout(), "SING TO TUNE") << "the note box is idle";
    image = test::renderComponent (editor, juce::Colours::magenta);
    EXPECT_TRUE (test::pixelNear (image, keyA.x, keyA.y, panel)) << "A no longer lit";

    // Audio again: everything shows at once.
    Inspector::tickWithAudio (editor);
    // Nothing was written in between: the fields still hold the earlier values, and one tick with
    // audio brings back both the level and the note readout.
    EXPECT_FLOAT_EQ (Inspector::meterValues (editor).outDb, -6.0f);
    EXPECT_EQ (Inspector::pitchGraph (editor).getStatusReadout(), "SHIFT +0 ct");
}

TEST (EditorFooter, ShowsTheBuildsVersion)
{
    const juce::String version (VELQUIST_PROJECT_VERSION);
    // The two versions come from separate macros, so they can drift apart. Comparing through
    // juce::String compares the text, not the pointers.
    EXPECT_EQ (version, JucePlugin_VersionString) << "the plug-ins report the project's version";
    EXPECT_TRUE (Inspector::footerText().startsWith ("Velquist v" + version + "  |  "))
        << Inspector::footerText();
}

//==============================================================================
class EditorPainting : public testing::Test
{
protected:
    // Draws the editor anew on each call, so a call made after a tick shows that tick's values.
    // Magenta is not a colour that any of these tests expects from the editor.
    juce::Image render() { return test::renderComponent (editor, juce::Colours::magenta); }

    // The OUT meter's track is 15 x 238 from (1083, 152); a point well inside its lower half.
    static constexpr int outMeterX = 1090;
    // This is 40 pixels above the bottom of a 238 high track, about a sixth of the way up, so the
    // levels near 0 dB used below fill it and its colour is the bar's.
    static constexpr int outMeterY = 350;

    VelquistAudioProcessor processor;
    Editor editor{ processor };
};

TEST_F (EditorPainting, BackgroundGradientHeaderAndRule)
{
    const auto image = render();
    const juce::Colour top (0xff13161d), bottom (0xff080a10);

    // Column 5 lies left of the 12 pixel margin, where no panel covers the background. The blend
    // runs over the full height, so y 300 is 300/680, about 44 percent of the way to the bottom
    // colour. The tolerance of 2 allows for rounding in the gradient.
    for (const int y : { 56, 300, 679 })
        EXPECT_TRUE (test::pixelNear (image, 5, y, top.interpolatedWith (bottom, (float) y / 680.0f), 2))
            << "background at y " << y;

    // At x 700 the header is free of controls: the copy button ends at 594 and the link starts at
    // 842. The band must reach y 52, with the rule right below it.
    EXPECT_TRUE (test::pixelNear (image, 700, 4, juce::Colour (0xff121722), 0)) << "header band";
    EXPECT_TRUE (test::pixelNear (image, 700, 52, juce::Colour (0xff121722), 0)) << "header band";
    EXPECT_TRUE (test::pixelNear (image, 700, 53, juce::Colour (0xff253047), 0)) << "header rule";
}

TEST_F (EditorPainting, SectionsCarryTheirAccentTabsOnThePanel)
{
    const auto image = render();
    const juce::Colour panel (0xff121722);
    struct Case
    {
        int sectionX;
        juce::uint32 accentWithAlpha;
    };
    for (const auto& c : { Case{ 12, 0xbf00e5ff }, Case{ 449, 0xbf9e6bff }, Case{ 645, 0xbfffb74d } })
    {
        // The tab is translucent, alpha 0xbf or about 75 percent, so the expected colour is the
        // accent blended over the panel. The sample lies two pixels below the section's top edge.
        EXPECT_TRUE (test::pixelNear (image, c.sectionX + 30, 430, test::over (panel, c.accentWithAlpha), 2))
            << "tab of the section at x " << c.sectionX;
        EXPECT_TRUE (test::pixelNear (image, c.sectionX + 80, 430, panel, 0))
            << "panel right of the tab, section at x " << c.sectionX;
    }
    EXPECT_TRUE (test::pixelNear (image, 377, 100, panel, 0)) << "mode panel, between scale box and keyboard";
}

TEST_F (EditorPainting, MetersFillTheirTracksInTheirColours)
{
    // The track covers 60 dB, so -30 fills 119 of its 238 pixels, from y 271 down to 390. That
    // puts the sample at y 380 inside the bar and the one at y 200 above it.
    processor.inputLevelDb = -30.0f;         // half of the IN track, from the bottom
    processor.compressorReductionDb = 18.0f; // the whole GR track
    Inspector::tickWithAudio (editor);
    const auto image = render();

    const juce::Colour track (0xff0a0d14);
    // Column i starts at 1010 + 23 i; its track at x + 4, 15 wide, from y 152 to 390.
    EXPECT_TRUE (test::pixelNear (image, 1021, 380, juce::Colour (0xff00e5ff), 0)) << "IN, lower half";
    EXPECT_TRUE (test::pixelNear (image, 1021, 200, track, 0)) << "IN, upper half";
    // The de-esser's reduction isn't set in this test, so its column must show bare track even
    // near the bottom, where the smallest bar would begin.
    EXPECT_TRUE (test::pixelNear (image, 1044, 380, track, 0)) << "DS, nothing reduced";
    EXPECT_TRUE (test::pixelNear (image, 1067, 160, juce::Colour (0xffffb74d), 0)) << "GR, top";
    EXPECT_TRUE (test::pixelNear (image, 1067, 380, juce::Colour (0xffffb74d), 0)) << "GR, bottom";
}

TEST_F (EditorPainting, OutMeterTurnsRedAboveMinusZeroPointEightDecibels)
{
    const juce::Colour red (0xffff5277), green (0xff2ef29b);

    // Just above the limit of -0.8 dB. Together with the last check, at the limit itself, this
    // shows that the comparison is strict.
    processor.outputLevelDb = -0.79f;
    Inspector::tickWithAudio (editor);
    EXPECT_TRUE (test::pixelNear (render(), outMeterX, outMeterY, red, 0));

    // The colour follows the displayed, decaying value: one tick later it reads -1.99 dB.
    processor.outputLevelDb = -100.0f;
    Inspector::tickWithAudio (editor);
    EXPECT_TRUE (test::pixelNear (render(), outMeterX, outMeterY, green, 0));

    VelquistAudioProcessor freshProcessor;
    Editor freshEditor (freshProcessor);
    // A fresh display starts far below this level, so the first tick shows exactly -0.8 with no
    // trace of an earlier, decaying value.
    freshProcessor.outputLevelDb = -0.8f;
    Inspector::tickWithAudio (freshEditor);
    const auto image = test::renderComponent (freshEditor, juce::Colours::magenta);
    EXPECT_TRUE (test::pixelNear (image, outMeterX, outMeterY, green, 0)) << "at exactly -0.8 dB";
}

} // namespace
} // namespace velquist
