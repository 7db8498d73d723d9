#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velquist
{

/** The editor's drawing style: the palette's colours on the framework's dark scheme, with
    its own knobs, buttons and combo boxes. Message thread only. */
class VelquistLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VelquistLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;

    /** Plain default sans-serif, 13 high. */
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    /** Plain default sans-serif, 12 high, whatever font the label holds. */
    juce::Font getLabelFont (juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelquistLookAndFeel)
};

} // namespace velquist
