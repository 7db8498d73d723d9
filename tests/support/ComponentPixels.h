#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace velquist::test
{

/** Paints a component and its children offscreen over an opaque background. */
inline juce::Image renderComponent (juce::Component& component, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()),
                       juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    g.fillAll (background);
    component.paintEntireComponent (g, false);
    return image;
}

/** Passes when every channel of the pixel is within tolerance of the expected colour. */
inline testing::AssertionResult pixelNear (const juce::Image& image, int x, int y, juce::Colour expected,
                                           int tolerance = 2)
{
    const auto actual = image.getPixelAt (x, y);
    const auto near = [tolerance] (juce::uint8 a, juce::uint8 b)
    { return std::abs ((int) a - (int) b) <= tolerance; };
    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed()) &&
        near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is 0x" << actual.toDisplayString (true) << ", expected 0x"
           << expected.toDisplayString (true) << " within " << tolerance;
}

/** The colour that a translucent colour leaves on an opaque one. */
inline juce::Colour over (juce::Colour base, juce::uint32 argb)
{
    return base.overlaidWith (juce::Colour (argb));
}

} // namespace velquist::test
