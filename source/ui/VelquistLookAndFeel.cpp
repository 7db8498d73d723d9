/*
 * Draws the editor's buttons, combo boxes and rotary knobs in the palette's colours. The
 * constructor fills the colour table that JUCE searches by id, and JUCE then calls the draw
 * functions while it paints a component. They take some colours from that table or from the
 * component itself, and the rest straight from the palette. Nothing is kept between calls, so a
 * drawing depends only on the arguments and the component's current state.
 */
#include "VelquistLookAndFeel.h"

#include "ui/Palette.h"

#include <cmath>

namespace velquist
{

namespace
{
constexpr float cornerSize = 6.0f;

// Pixel sizes of the knob, working inwards from the slider's edge. A 60 by 60 slider leaves 52
// after knobInset, an arc radius of 26 - 3 = 23 and a body radius of 23 - 7 = 16. The two insets
// together (7) exceed half the glow's thickness (3.25), so the glow stays inside the slider.
constexpr float knobInset = 4.0f;
constexpr float arcInset = 3.0f;
constexpr float arcThickness = 3.2f;
constexpr float glowThickness = 6.5f;
constexpr float bodyInset = 7.0f;
constexpr float minimumBodyRadius = 8.0f;
// A knob resting at its minimum shows no value arc: a cap-sized dot would read as a value.
constexpr float minimumArcPosition = 0.001f;
constexpr float pointerInner = 0.22f;
constexpr float pointerOuter = 0.65f;
constexpr float pointerThickness = 2.2f;
} // namespace

// These are defaults: a colour set on a component itself takes precedence over them in findColour.
VelquistLookAndFeel::VelquistLookAndFeel()
{
    setColour (juce::ComboBox::backgroundColourId, Palette::panelRaised);
    setColour (juce::ComboBox::outlineColourId, Palette::outline);
    setColour (juce::ComboBox::textColourId, Palette::textBright);
    setColour (juce::ComboBox::arrowColourId, Palette::cyan);
    setColour (juce::PopupMenu::backgroundColourId, Palette::panelRaised);
    setColour (juce::PopupMenu::textColourId, Palette::textBright);
    // The cast picks the 0 to 255 overload of withAlpha rather than the 0 to 1 float one; 0x38 is
    // 56 of 255, about 22 % opaque.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::cyan.withAlpha ((juce::uint8) 0x38));
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::cyan);
    setColour (juce::TextButton::buttonColourId, Palette::panelRaised);
    setColour (juce::TextButton::buttonOnColourId, Palette::cyan.withAlpha ((juce::uint8) 0x40));
    setColour (juce::TextButton::textColourOffId, Palette::textBright);
    setColour (juce::TextButton::textColourOnId, Palette::cyan);
    setColour (juce::Label::textColourId, Palette::textBright);
}

void VelquistLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                const juce::Colour& backgroundColour,
                                                bool shouldDrawButtonAsHighlighted,
                                                bool shouldDrawButtonAsDown)
{
    // Half a pixel in, so that a 1 pixel outline centred on this edge covers whole pixels and is
    // not cut off at the component's bounds.
    const auto frame = button.getLocalBounds().toFloat().reduced (0.5f);

    auto base = backgroundColour;
    // Down is tested first because a button pressed with the mouse is usually highlighted as well.
    if (shouldDrawButtonAsDown)
        base = base.brighter (0.18f);
    else if (shouldDrawButtonAsHighlighted)
        base = base.brighter (0.1f);

    g.setColour (base);
    g.fillRoundedRectangle (frame, cornerSize);

    // JUCE has already chosen the on or off fill before this call, so only the outline is decided
    // here.
    if (button.getToggleState())
    {
        g.setColour (Palette::cyan.withAlpha ((juce::uint8) 0xd9));
        g.drawRoundedRectangle (frame, cornerSize, 1.3f);
    }
    else
    {
        g.setColour (Palette::outline);
        g.drawRoundedRectangle (frame, cornerSize, 1.0f);
    }
}

void VelquistLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                        juce::ComboBox& box)
{
    // The same half-pixel inset as for buttons; the clamp keeps a box of no size from giving a
    // negative frame.
    const juce::Rectangle<float> frame (0.5f, 0.5f, (float) juce::jmax (width - 1, 0),
                                        (float) juce::jmax (height - 1, 0));

    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (frame, cornerSize);

    // Only the box's own focus counts: an open pop-up takes the focus away from it.
    g.setColour (box.hasKeyboardFocus (false) ? Palette::cyan.withAlpha ((juce::uint8) 0x99)
                                              : box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (frame, cornerSize, 1.0f);

    const auto w = (float) width;
    const auto midY = (float) height * 0.5f;
    juce::Path arrow;
    // Placed from the right edge, not from the button area that JUCE passes: in a box 100 wide the
    // arrow spans 82 to 90 with its tip at 86.
    arrow.startNewSubPath (w - 18.0f, midY - 2.0f);
    arrow.lineTo (w - 14.0f, midY + 2.5f);
    arrow.lineTo (w - 10.0f, midY - 2.0f);
    g.setColour (Palette::cyan);
    g.strokePath (arrow,
                  juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font VelquistLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (13.0f, juce::Font::plain);
}

juce::Font VelquistLookAndFeel::getLabelFont (juce::Label&)
{
    return juce::Font (12.0f, juce::Font::plain);
}

void VelquistLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float sliderPosProportional, float rotaryStartAngle,
                                            float rotaryEndAngle, juce::Slider& slider)
{
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);

    const juce::Rectangle<float> bounds ((float) x + knobInset, (float) y + knobInset,
                                         juce::jmax (0.0f, (float) width - 2.0f * knobInset),
                                         juce::jmax (0.0f, (float) height - 2.0f * knobInset));
    const auto cx = bounds.getCentreX();
    const auto cy = bounds.getCentreY();
    // The shorter side decides, so the knob stays round in an oblong area: 80 by 60 gives the same
    // 23 as 60 by 60.
    const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f - arcInset;
    // Radians, clockwise from straight up. With a start of 1.2 pi and an end of 2.8 pi, position
    // 0.5 gives 2 pi, which points straight up.
    const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const juce::PathStrokeType arcStroke (arcThickness, juce::PathStrokeType::curved,
                                          juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (Palette::outline.brighter (0.15f));
    g.strokePath (track, arcStroke);

    if (sliderPosProportional > minimumArcPosition)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, radius, radius, 0.0f, rotaryStartAngle, angle, true);
        // The wide translucent stroke goes first, so that the solid arc lies on top and leaves a
        // glow of 1.65 on either side.
        g.setColour (fill.withAlpha ((juce::uint8) 0x38));
        g.strokePath (value, juce::PathStrokeType (glowThickness, juce::PathStrokeType::curved,
                                                   juce::PathStrokeType::rounded));
        g.setColour (fill);
        g.strokePath (value, arcStroke);
    }

    // Below a shorter side of 44 the body stops shrinking and stays at radius 8, moving closer to
    // the arc.
    const auto r = juce::jmax (radius - bodyInset, minimumBodyRadius);
    g.setGradientFill (juce::ColourGradient (Palette::panelRaised.brighter (0.16f), cx, cy - r,
                                             Palette::background.brighter (0.05f), cx, cy + r, false));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    g.setColour (Palette::outline.brighter (0.2f));
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.0f);

    // Angle 0 is up and y grows downwards, hence sine for x and minus cosine for y: a quarter turn
    // gives (1, 0), pointing right.
    const auto sinA = std::sin (angle);
    const auto cosA = std::cos (angle);
    g.setColour (fill);
    g.drawLine (cx + pointerInner * r * sinA, cy - pointerInner * r * cosA, cx + pointerOuter * r * sinA,
                cy - pointerOuter * r * cosA, pointerThickness);
}

} // namespace velquist
