#include "processor/ParameterIds.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/EditorInspector.h"
#include "support/ParameterSnapshot.h"
#include "ui/Palette.h"
#include "ui/VelquistAudioProcessorEditor.h"

#include "ui/UserPresetFiles.h"

#include <gtest/gtest.h>

namespace velquist
{
namespace
{
namespace id = ParameterIds;
using Editor = VelquistAudioProcessorEditor;
using Inspector = EditorInspector;

float plainValue (VelquistAudioProcessor& processor, const juce::String& parameterId)
{
    auto* parameter = processor.parameters.getParameter (parameterId);
    return parameter->convertFrom0to1 (parameter->getValue());
}

void setPlain (VelquistAudioProcessor& processor, const juce::String& parameterId, float value)
{
    auto* parameter = processor.parameters.getParameter (parameterId);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::StringArray itemTexts (const juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (box.getItemText (i));
    return texts;
}

class Bindings : public testing::Test
{
protected:
    VelquistAudioProcessor processor;
    Editor editor{ processor };
    Inspector::Controls controls = Inspector::controls (editor);
};

TEST_F (Bindings, EveryKnobHasItsCaptionAccentAndParameterBothWays)
{
    struct Case
    {
        const char* member;
        const char* caption;
        const char* parameter;
        juce::Colour accent;
        float fromParameter; // set on the parameter, read from the knob
        float fromKnob;      // set on the knob, read from the parameter
    };
    const Case cases[] = {
        { "retuneKnob", "RETUNE", id::retuneSpeed, Palette::cyan, 120.0f, 3.5f },
        { "amountKnob", "AMOUNT", id::amount, Palette::cyan, 40.0f, 77.7f },
        { "humanizeKnob", "HUMANIZE", id::humanize, Palette::violet, 55.0f, 3.2f },
        { "formantKnob", "FORMANT", id::formant, Palette::violet, -4.8f, 7.3f },
        { "transposeKnob", "TRANSPOSE", id::transpose, Palette::cyan, -7.0f, 5.0f },
        { "mixKnob", "MIX", id::mix, Palette::cyan, 50.0f, 12.5f },
        { "harmonyLevelKnob", "LEVEL", id::harmonyLevel, Palette::violet, 62.0f, 10.0f },
        { "harmonyWidthKnob", "WIDTH", id::harmonyWidth, Palette::violet, 95.0f, 30.0f },
        { "gateKnob", "GATE", id::gateDb, Palette::amber, -70.0f, -30.5f },
        { "deEssKnob", "DE-ESS", id::deEsser, Palette::amber, 50.0f, 12.5f },
        { "compressKnob", "COMPRESS", id::compress, Palette::amber, 65.0f, 0.0f },
        { "toneKnob", "TONE / AIR", id::tone, Palette::amber, -15.0f, 45.5f },
        { "doublerKnob", "DOUBLER", id::doubler, Palette::cyan, 35.0f, 2.0f },
        { "delayKnob", "DELAY", id::delay, Palette::cyan, 28.0f, 99.9f },
        { "reverbKnob", "REVERB", id::reverb, Palette::cyan, 34.0f, 0.1f },
    };

    const auto knobs = Inspector::knobs (editor);
    ASSERT_EQ (knobs.size(), std::size (cases));
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto& c = cases[i];
        const auto& knob = knobs[i];
        ASSERT_STREQ (knob.name, c.member);
        auto& slider = knob.slider();

        EXPECT_EQ (knob.caption().getText(), c.caption) << c.member;
        EXPECT_EQ (slider.findColour (juce::Slider::rotarySliderFillColourId), c.accent) << c.member;

        setPlain (processor, c.parameter, c.fromParameter);
        EXPECT_NEAR (slider.getValue(), c.fromParameter, 1.0e-4) << c.member << " after its parameter moved";

        slider.setValue (c.fromKnob, juce::sendNotificationSync);
        EXPECT_NEAR (plainValue (processor, c.parameter), c.fromKnob, 1.0e-4)
            << c.parameter << " after " << c.member << " moved";
    }
}

TEST_F (Bindings, EveryBoxListsItsParametersChoicesAndFollowsItBothWays)
{
    struct Case
    {
        const char* member;
        juce::ComboBox& box;
        const char* parameter;
        juce::StringArray items;
        int fromParameter; // choice index set on the parameter
        int fromBox;       // choice index selected in the box
    };
    const Case cases[] = {
        { "modeBox", controls.mode, id::tuneMode, { "Scale Lock", "MIDI Follow", "MIDI Vocoder" }, 2, 1 },
        { "keyBox",
          controls.key,
          id::rootNote,
          { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" },
          9,
          4 },
        { "scaleBox",
          controls.scale,
          id::scaleType,
          { "Chromatic", "Major", "Minor", "Harmonic Min", "Melodic Min", "Pentatonic Maj", "Pentatonic Min",
            "Blues", "Dorian", "Mixolydian", "Phrygian", "Lydian", "Phrygian Dom", "Custom" },
          13,
          5 },
        { "harmonyBox",
          controls.harmony,
          id::harmonyMode,
          { "Off", "Octave Down", "Octave Up", "Power 5th", "Duet 3rd", "Big Chorus", "Triad Wide" },
          6,
          3 },
        { "characterBox",
          controls.character,
          id::character,
          { "Clean", "Tube Warmth", "Tape", "Radio" },
          3,
          0 },
        { "delayDivBox", controls.delayDiv, id::delayDiv, { "1/4", "1/8", "1/8D", "1/16" }, 2, 3 },
    };

    for (const auto& c : cases)
    {
        auto* choice =
            dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (c.parameter));
        ASSERT_NE (choice, nullptr) << c.parameter;
        EXPECT_EQ (c.box.getNumItems(), choice->choices.size()) << c.member << " against " << c.parameter;
        EXPECT_EQ (itemTexts (c.box), c.items) << c.member;
        for (int i = 0; i < c.box.getNumItems(); ++i)
            EXPECT_EQ (c.box.getItemId (i), i + 1) << c.member << " item " << i;
        EXPECT_EQ (c.box.getSelectedItemIndex(), choice->getIndex()) << c.member << " at construction";

        setPlain (processor, c.parameter, (float) c.fromParameter);
        EXPECT_EQ (c.box.getSelectedId(), c.fromParameter + 1) << c.member << " after its parameter moved";
        EXPECT_EQ (c.box.getText(), c.items[c.fromParameter]) << c.member;

        c.box.setSelectedId (c.fromBox + 1, juce::sendNotificationSync);
        EXPECT_EQ (choice->getIndex(), c.fromBox) << c.parameter << " after " << c.member << " moved";
    }
}

TEST_F (Bindings, LiveAndBypassToggleTheirSwitchesBothWays)
{
    struct Case
    {
        const char* member;
        juce::TextButton& button;
        const char* parameter;
        const char* text;
    };
    for (const auto& c : { Case{ "liveButton", controls.live, id::lowLatency, "LIVE 13ms" },
                           Case{ "bypassButton", controls.bypass, id::bypass, "BYPASS" } })
    {
        EXPECT_EQ (c.button.getButtonText(), c.text) << c.member;
        EXPECT_TRUE (c.button.getClickingTogglesState()) << c.member;
        EXPECT_EQ (c.button.getToggleState(), plainValue (processor, c.parameter) > 0.5f) << c.member;

        for (const bool on : { true, false, true })
        {
            setPlain (processor, c.parameter, on ? 1.0f : 0.0f);
            EXPECT_EQ (c.button.getToggleState(), on) << c.member << " after automation to " << on;

            c.button.setToggleState (!on, juce::sendNotificationSync);
            EXPECT_EQ (plainValue (processor, c.parameter), on ? 0.0f : 1.0f)
                << c.parameter << " after " << c.member << " toggled";
        }
    }

    EXPECT_EQ (controls.bypass.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0x52ff5277));
    EXPECT_EQ (controls.bypass.findColour (juce::TextButton::textColourOnId), Palette::red);
}

TEST_F (Bindings, ButtonTextsAndTheContactLink)
{
    EXPECT_EQ (controls.prev.getButtonText(), "<");
    EXPECT_EQ (controls.next.getButtonText(), ">");
    EXPECT_EQ (controls.save.getButtonText(), "SAVE");
    EXPECT_EQ (controls.load.getButtonText(), "LOAD");
    for (auto* button : { &controls.prev, &controls.next, &controls.save, &controls.load, &controls.abSlot,
                          &controls.abCopy })
        EXPECT_FALSE (button->getClickingTogglesState()) << button->getButtonText();

    EXPECT_EQ (controls.link.getButtonText(), "@quillmere");
    EXPECT_EQ (controls.link.getURL().toString (false), VELQUIST_CONTACT_URL);
    EXPECT_TRUE (controls.link.getTooltip().contains (VELQUIST_CONTACT_URL)) << controls.link.getTooltip();
    EXPECT_EQ (controls.link.findColour (juce::HyperlinkButton::textColourId), Palette::cyan);
    EXPECT_EQ (controls.link.getJustificationType(), juce::Justification::centredRight);
}

TEST_F (Bindings, ChildrenAreAddedInConstructionOrderAndAllVisible)
{
    const auto expected = Inspector::childOrder (editor);
    ASSERT_GE (editor.getNumChildComponents(), (int) expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (editor.getChildComponent ((int) i), expected[i]) << "child " << i;
        EXPECT_TRUE (expected[i]->isVisible()) << "child " << i;
    }
}

//==============================================================================
class PresetNavigation : public Bindings
{
protected:
    /** The preset's own retune speed, distinct enough between neighbours to tell them apart. */
    static float retuneOf (int preset)
    {
        return VelquistAudioProcessor::getFactoryPresets()[(size_t) preset].retuneSpeed;
    }

    void expectAt (int preset, const char* what)
    {
        EXPECT_EQ (processor.getCurrentProgram(), preset) << what;
        EXPECT_EQ (controls.preset.getSelectedId(), preset + 1) << what;
        EXPECT_EQ (controls.preset.getText(),
                   VelquistAudioProcessor::getFactoryPresets()[(size_t) preset].name)
            << what;
        EXPECT_FLOAT_EQ (plainValue (processor, id::amount),
                         VelquistAudioProcessor::getFactoryPresets()[(size_t) preset].amount)
            << what;
    }
};

TEST_F (PresetNavigation, TheBoxListsTheFactoryPresetsAndShowsTheCurrentProgram)
{
    juce::StringArray names;
    for (const auto& preset : VelquistAudioProcessor::getFactoryPresets())
        names.add (preset.name);
    EXPECT_EQ (itemTexts (controls.preset), names);
    for (int i = 0; i < controls.preset.getNumItems(); ++i)
        EXPECT_EQ (controls.preset.getItemId (i), i + 1);
    EXPECT_EQ (controls.preset.getSelectedId(), 1) << "a fresh processor is at program 0";

    processor.setCurrentProgram (6);
    Editor another (processor);
    EXPECT_EQ (Inspector::controls (another).preset.getText(), "Hyperpop Bright");
}

TEST_F (PresetNavigation, ButtonsStepFromTheProcessorsProgramAndWrapAround)
{
    struct Case
    {
        int from;
        int direction;
        int to;
    };
    for (const auto& c : { Case{ 0, -1, 9 }, Case{ 9, +1, 0 }, Case{ 4, -1, 3 }, Case{ 4, +1, 5 } })
    {
        processor.setCurrentProgram (c.from);
        (c.direction < 0 ? controls.prev : controls.next).onClick();
        expectAt (c.to, c.direction < 0 ? "after <" : "after >");
    }
}

TEST_F (PresetNavigation, AfterAHostChangeTheButtonsStartFromTheHostsProgram)
{
    controls.preset.setSelectedId (3, juce::sendNotificationSync);
    expectAt (2, "after picking id 3 in the box");

    // The box still shows id 3, which is also where ">" lands from the host's program: the
    // preset must be applied all the same, over the knob that was moved meanwhile.
    processor.setCurrentProgram (1);
    setPlain (processor, id::amount, 12.0f);
    controls.next.onClick();
    expectAt (2, "after the host chose program 1 and > was pressed");

    processor.setCurrentProgram (7);
    controls.prev.onClick();
    expectAt (6, "after the host chose program 7 and < was pressed");
}

TEST_F (PresetNavigation, ABoxChangeAppliesThePresetAndIdZeroDoesNothing)
{
    controls.preset.setSelectedId (8, juce::sendNotificationSync);
    expectAt (7, "after picking id 8");

    setPlain (processor, id::amount, 12.0f);
    const auto before = test::snapshotParameters (processor);
    controls.preset.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), 7);
    EXPECT_EQ (test::describeDifferences (before, test::snapshotParameters (processor)), "");
}

TEST_F (PresetNavigation, LoadingAUserPresetLeavesTheBoxAndTheStepsAtTheLastFactoryPreset)
{
    const auto file = juce::File::createTempFile (".xml");
    {
        VelquistAudioProcessor other;
        setPlain (other, id::amount, 12.0f);
        ASSERT_TRUE (saveUserPresetFile (other.parameters, file));
    }
    controls.preset.setSelectedId (4, juce::sendNotificationSync);
    ASSERT_TRUE (loadUserPresetFile (processor.parameters, file));
    file.deleteFile();

    EXPECT_FLOAT_EQ (plainValue (processor, id::amount), 12.0f);
    EXPECT_EQ (controls.preset.getSelectedId(), 4);
    controls.next.onClick();
    expectAt (4, "after > from the loaded file");
}

//==============================================================================
class AbCompare : public Bindings
{
protected:
    void expectSlot (bool slotB, const char* what)
    {
        EXPECT_EQ (processor.isAbSlotB(), slotB) << what;
        EXPECT_EQ (controls.abSlot.getButtonText(), slotB ? "SLOT B" : "SLOT A") << what;
        EXPECT_EQ (controls.abSlot.getToggleState(), slotB) << what;
        EXPECT_EQ (controls.abCopy.getButtonText(), slotB ? "B->A" : "A->B") << what;
    }

    const test::ParameterSnapshot initial = test::snapshotParameters (processor);
};

TEST_F (AbCompare, TheSlotButtonSwapsTheEditedSettingsWithTheInitialOnes)
{
    expectSlot (false, "at construction");
    EXPECT_FALSE (controls.abSlot.getClickingTogglesState());

    const auto edited = test::setNonDefaultValues (processor, 3);
    controls.abSlot.onClick();
    expectSlot (true, "after the first press");
    EXPECT_EQ (test::describeDifferences (initial, test::snapshotParameters (processor)), "");

    controls.abSlot.onClick();
    expectSlot (false, "after the second press");
    EXPECT_EQ (test::describeDifferences (edited, test::snapshotParameters (processor)), "");
}

TEST_F (AbCompare, AfterCopyingBothSlotsHoldTheSameSettings)
{
    const auto edited = test::setNonDefaultValues (processor, 5);
    controls.abCopy.onClick();
    expectSlot (false, "after A->B");

    controls.abSlot.onClick();
    expectSlot (true, "after the slot press");
    EXPECT_EQ (test::describeDifferences (edited, test::snapshotParameters (processor)), "");

    // From slot B the copy goes the other way; a knob moved there travels to A.
    setPlain (processor, id::reverb, 3.0f);
    controls.abCopy.onClick();
    controls.abSlot.onClick();
    expectSlot (false, "back in A");
    EXPECT_FLOAT_EQ (plainValue (processor, id::reverb), 3.0f);
}

TEST_F (AbCompare, ANewEditorShowsTheLiveSlot)
{
    controls.abSlot.onClick();
    Editor another (processor);
    const auto anotherControls = Inspector::controls (another);
    EXPECT_EQ (anotherControls.abSlot.getButtonText(), "SLOT B");
    EXPECT_TRUE (anotherControls.abSlot.getToggleState());
    EXPECT_EQ (anotherControls.abCopy.getButtonText(), "B->A");
}

} // namespace
} // namespace velquist
