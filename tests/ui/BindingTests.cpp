#include "processor/ParameterIds.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/EditorInspector.h"
#include "ui/Palette.h"
#include "ui/VelquistAudioProcessorEditor.h"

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
    EXPECT_EQ (controls.abSlot.getButtonText(), "SLOT A");
    EXPECT_EQ (controls.abCopy.getButtonText(), "A->B");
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

} // namespace
} // namespace velquist
