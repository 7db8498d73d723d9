/*
 * Builds a captioned rotary knob and ties it to a parameter. The constructor styles the caption
 * and slider first and creates the attachment last, so the parameter's range and value reach a
 * finished slider; resized then splits the height between the two.
 */
#include "LabeledKnob.h"

#include "ui/Palette.h"

namespace velquist
{

namespace
{
constexpr int captionHeight = 16;
constexpr int valueBoxWidth = 64;
constexpr int valueBoxHeight = 17;
} // namespace

LabeledKnob::LabeledKnob (const juce::String& captionText, juce::AudioProcessorValueTreeState& tree,
                          const juce::String& parameterId, juce::Colour accent)
{
    caption.setText (captionText, juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);
    caption.setColour (juce::Label::textColourId, Palette::textDim);
    addAndMakeVisible (caption);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The false means not read-only, so a value can be typed into the box.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, valueBoxWidth, valueBoxHeight);
    slider.setColour (juce::Slider::rotarySliderFillColourId, accent);
    slider.setColour (juce::Slider::textBoxTextColourId, Palette::textBright);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    slider.setColour (juce::Slider::textBoxBackgroundColourId,
                      Palette::background.withAlpha ((juce::uint8) 0x8c));
    addAndMakeVisible (slider);

    // The attachment takes range, skew, default and value text from the parameter itself.
    if (tree.getParameter (parameterId) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            tree, parameterId, slider);
}

LabeledKnob::~LabeledKnob() = default;

void LabeledKnob::resized()
{
    auto area = getLocalBounds();
    // The caption takes its 16 pixels first and the slider gets the rest. At a height of 10 the
    // caption takes all 10 and the slider is left with none.
    caption.setBounds (area.removeFromTop (juce::jmin (captionHeight, area.getHeight())));
    slider.setBounds (area);
}

} // namespace velquist
