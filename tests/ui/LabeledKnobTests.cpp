/*
 * Checks one labelled knob bound to the amount parameter: how it divides its height, how slider
 * and parameter follow each other, and which pixels its arc colours. The fixture reaches caption
 * and slider by child index and works out where the arc should be from the look and feel's own
 * layout. The painting test then renders the knob to an image and compares single pixels with the
 * accent and track colours.
 */
#include "processor/ParameterIds.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/ComponentPixels.h"
#include "ui/LabeledKnob.h"
#include "ui/VelquistLookAndFeel.h"

#include <cmath>
#include <gtest/gtest.h>

namespace velquist
{
namespace
{
namespace id = ParameterIds;

class Knob : public testing::Test
{
protected:
    Knob()
    {
        knob.setLookAndFeel (&lookAndFeel);
        knob.setSize (135, 93);
    }
    // The knob only borrows the look and feel, so it lets go of it while both members still exist.
    ~Knob() override { knob.setLookAndFeel (nullptr); }

    // These accessors rely on the knob adding its caption first and its slider second. Another
    // order makes the cast return null.
    juce::Slider& slider() { return *dynamic_cast<juce::Slider*> (knob.getChildComponent (1)); }
    juce::Label& caption() { return *dynamic_cast<juce::Label*> (knob.getChildComponent (0)); }

    void setAmount (float percent)
    {
        auto* parameter = processor.parameters.getParameter (id::amount);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (percent));
    }

    /** The pixel on the arc at a rotary angle (radians clockwise from twelve o'clock). */
    juce::Point<int> arcPixel (float angle)
    {
        // The look and feel gives the bounds relative to the slider, while the image shows the
        // whole knob, so the slider's position is added.
        const auto area = lookAndFeel.getSliderLayout (slider()).sliderBounds.toFloat().translated (
            (float) slider().getX(), (float) slider().getY());
        const auto bounds = area.reduced (4.0f);
        // The insets must match those used for drawing the arc. An area of 70 by 60 shrinks to 62
        // by 52, which gives a radius of 26 - 3 = 23.
        const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f - 3.0f;
        return { (int) std::floor (bounds.getCentreX() + radius * std::sin (angle)),
                 (int) std::floor (bounds.getCentreY() - radius * std::cos (angle)) };
    }

    VelquistAudioProcessor processor;
    VelquistLookAndFeel lookAndFeel;
    LabeledKnob knob{ "AMOUNT", processor.parameters, id::amount, juce::Colour (0xff00e5ff) };

    static constexpr float pi = juce::MathConstants<float>::pi;
    const juce::Colour accent{ 0xff00e5ff };
    const juce::Colour track{ 0xff414b5f };
};

TEST_F (Knob, CaptionAboveSliderBelowAndAllCaptionWhenShort)
{
    EXPECT_EQ (caption().getBounds(), juce::Rectangle<int> (0, 0, 135, 16));
    EXPECT_EQ (slider().getBounds(), juce::Rectangle<int> (0, 16, 135, 77));
    EXPECT_EQ (caption().getText(), "AMOUNT");

    // The caption wants 16 pixels but gets at most the height there is, so at height 10 nothing is
    // left for the slider and its height is 0, not negative.
    knob.setSize (60, 10);
    EXPECT_EQ (caption().getBounds(), juce::Rectangle<int> (0, 0, 60, 10));
    EXPECT_EQ (slider().getHeight(), 0);
}

TEST_F (Knob, KnobAndParameterMoveTogether)
{
    setAmount (40.0f);
    EXPECT_DOUBLE_EQ (slider().getValue(), 40.0);

    // The synchronous notification runs the listeners before returning, so the parameter can be
    // read on the next line.
    slider().setValue (70.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (id::amount)->load(), 70.0f);
    // The slider borrows the parameter's own wording: 70 on a range of 0 to 100 is 0.7 normalised.
    EXPECT_EQ (slider().getTextFromValue (70.0),
               processor.parameters.getParameter (id::amount)->getText (0.7f, 1024));
}

TEST_F (Knob, AnUnknownParameterLeavesAWorkingUnboundKnob)
{
    LabeledKnob unbound ("NONE", processor.parameters, "noSuchParameter", accent);
    unbound.setSize (100, 90);
    auto* s = dynamic_cast<juce::Slider*> (unbound.getChildComponent (1));
    ASSERT_NE (s, nullptr);
    s->setValue (0.5);
    EXPECT_DOUBLE_EQ (s->getValue(), 0.5);
}

TEST_F (Knob, ValueArcAppearsOnlyAboveItsMinimum)
{
    // The arc starts at 1.2 pi and passes twelve o'clock, 2.0 pi, at 50 %. So 1.6 pi stands for 25
    // % and 2.4 pi for 75 %.
    const float start = 1.2f * pi;
    const auto atStart = arcPixel (start);
    const auto atMiddle = arcPixel (1.6f * pi); // half way to the 50 % angle
    const auto beyond = arcPixel (2.4f * pi);   // past the 50 % angle

    setAmount (0.0f);
    auto image = test::renderComponent (knob, juce::Colour (0xff121722));
    EXPECT_TRUE (test::pixelNear (image, atStart.x, atStart.y, track, 2)) << "at the minimum: track only";
    EXPECT_TRUE (test::pixelNear (image, atMiddle.x, atMiddle.y, track, 2)) << "at the minimum: track only";

    // The value arc is now only 0.0032 pi, about 0.01 radians long, yet the start pixel must
    // already show the accent colour.
    setAmount (0.2f); // proportional 0.002
    image = test::renderComponent (knob, juce::Colour (0xff121722));
    EXPECT_TRUE (test::pixelNear (image, atStart.x, atStart.y, accent, 2)) << "just above the minimum";
    EXPECT_TRUE (test::pixelNear (image, atMiddle.x, atMiddle.y, track, 2));

    setAmount (50.0f);
    image = test::renderComponent (knob, juce::Colour (0xff121722));
    EXPECT_TRUE (test::pixelNear (image, atMiddle.x, atMiddle.y, accent, 2)) << "inside the value arc";
    EXPECT_TRUE (test::pixelNear (image, beyond.x, beyond.y, track, 2)) << "past the value";
}

} // namespace
} // namespace velquist
