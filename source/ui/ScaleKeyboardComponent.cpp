/*
 * Draws one octave of keys from the processor's current scale mask, root and sung note, and turns
 * a click on a key into an edit of the custom scale. Painting also stores each key's rectangle,
 * and hit testing reads those stored rectangles, so a click is judged against the keys as last
 * drawn. A click copies the active mask, flips one note and writes the result back through the
 * parameters inside one gesture. The component keeps no scale of its own; the repaint that follows
 * reads the new state from the processor.
 */
#include "ScaleKeyboardComponent.h"

#include "dsp/ScaleQuantizer.h"
#include "processor/ParameterIds.h"
#include "processor/VelquistAudioProcessor.h"
#include "ui/Palette.h"

#include <cmath>

namespace velquist
{

namespace
{
// The order is the drawing order: the index is the white key's column, the value its pitch class.
constexpr std::array<int, 7> whitePitchClasses{ 0, 2, 4, 5, 7, 9, 11 };

struct BlackKey
{
    int pitchClass;
    // With the width ratio of 0.62, the first black key runs from 0.68 to 1.30 white widths and so
    // straddles the boundary at 1.
    float position; ///< left edge, in white-key widths
};
constexpr std::array<BlackKey, 5> blackKeys{
    { { 1, 0.68f }, { 3, 1.68f }, { 6, 3.68f }, { 8, 4.68f }, { 10, 5.68f } }
};

constexpr float margin = 2.0f;
constexpr float keyGap = 2.0f;
constexpr float blackWidthRatio = 0.62f;
constexpr float blackHeightRatio = 0.58f;
constexpr float maxLabelHeight = 16.0f;
constexpr float whiteCorner = 4.0f;
constexpr float blackCorner = 3.5f;

/** Whether the rectangle holds the point, its right and bottom edges outside. */
bool holds (const juce::Rectangle<float>& r, juce::Point<float> p) noexcept
{
    // Leaving two edges out gives a shared border to one key only, and makes the empty rectangles
    // from before the first paint hold no point at all.
    return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom();
}
} // namespace

ScaleKeyboardComponent::ScaleKeyboardComponent (VelquistAudioProcessor& processorToUse)
    : processor (processorToUse)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::Rectangle<float> ScaleKeyboardComponent::getKeyBounds (int pitchClass) const noexcept
{
    return keyBounds[(size_t) pitchClassOf (pitchClass)];
}

void ScaleKeyboardComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // A width of 284 gives 280 / 7 = 40 px a key; a component narrower than its margins gets zero
    // rather than a negative width.
    const auto keyW = juce::jmax (0.0f, w - 2.0f * margin) / 7.0f;
    const auto keyH = juce::jmax (0.0f, h - 2.0f * margin);
    const auto labelH = juce::jmin (keyH, maxLabelHeight);
    const auto labelY = margin + keyH - labelH;

    const auto mask = processor.getActiveScaleMask();
    const int root = processor.params.rootNote.getIndex();
    // -1 equals no pitch class, so an unvoiced or hidden note lights no key.
    const int current = sungNoteShown && processor.displayVoiced.load (std::memory_order_relaxed)
                            ? pitchClassOf (processor.displayNoteNumber.load (std::memory_order_relaxed))
                            : -1;

    g.setFont (juce::Font (10.5f, juce::Font::bold));
    for (size_t i = 0; i < whitePitchClasses.size(); ++i)
    {
        const int pc = whitePitchClasses[i];
        const bool inScale = mask[(size_t) pc];
        const juce::Rectangle<float> rect (margin + (float) i * keyW, margin, keyW - keyGap, keyH);
        keyBounds[(size_t) pc] = rect;

        if (pc == current)
            g.setColour (Palette::cyan.withAlpha ((juce::uint8) 140));
        else if (inScale)
            g.setColour (Palette::cyan.withAlpha ((juce::uint8) 61));
        else
            g.setColour (Palette::panel);
        g.fillRoundedRectangle (rect, whiteCorner);

        if (inScale)
        {
            g.setColour (Palette::cyan.withAlpha ((juce::uint8) 217));
            g.drawRoundedRectangle (rect, whiteCorner, 1.3f);
        }
        else
        {
            g.setColour (Palette::outline);
            g.drawRoundedRectangle (rect, whiteCorner, 1.0f);
        }

        g.setColour (inScale ? Palette::textBright : Palette::textDim);
        g.drawText (noteName (pc), juce::Rectangle<float> (rect.getX(), labelY, keyW - keyGap, labelH),
                    juce::Justification::centred, true);

        if (pc == root)
        {
            g.setColour (Palette::amber);
            g.fillEllipse (rect.getX() + (keyW - keyGap) * 0.5f - 3.0f, margin + keyH - 21.0f, 6.0f, 6.0f);
        }
    }

    for (const auto& key : blackKeys)
    {
        const bool inScale = mask[(size_t) key.pitchClass];
        // At 40 px a white key, the first black key starts at 2 + 27.2 = 29.2 and is 24.8 wide,
        // ending at 54.
        const juce::Rectangle<float> rect (margin + key.position * keyW, margin, blackWidthRatio * keyW,
                                           blackHeightRatio * keyH);
        keyBounds[(size_t) key.pitchClass] = rect;

        // A black key lies across two white keys and the gap between them: drawn translucent,
        // it would show both through and look split in two. Its colours go over the dark base.
        auto fill = Palette::background;
        // The sung note is tested first, so it shows even on a note of the scale.
        if (key.pitchClass == current)
            fill = fill.overlaidWith (Palette::cyan);
        else if (inScale)
            fill = fill.overlaidWith (Palette::violet.withAlpha ((juce::uint8) 166));
        g.setColour (fill);
        g.fillRoundedRectangle (rect, blackCorner);

        g.setColour (inScale ? Palette::cyan : Palette::outline.brighter (0.2f));
        g.drawRoundedRectangle (rect, blackCorner, 1.1f);

        if (key.pitchClass == root)
        {
            g.setColour (Palette::amber);
            g.fillEllipse (rect.getX() + rect.getWidth() * 0.5f - 2.5f,
                           margin + blackHeightRatio * keyH - 9.0f, 5.0f, 5.0f);
        }
    }
}

int ScaleKeyboardComponent::findKeyAt (juce::Point<float> position) const noexcept
{
    // Black keys lie over the white ones, so they are asked first.
    for (const auto& key : blackKeys)
        if (holds (keyBounds[(size_t) key.pitchClass], position))
            return key.pitchClass;
    for (const int pc : whitePitchClasses)
        if (holds (keyBounds[(size_t) pc], position))
            return pc;
    return -1;
}

void ScaleKeyboardComponent::mouseDown (const juce::MouseEvent& event)
{
    const int pc = findKeyAt (event.position);
    // The margin and the 2 px gaps between white keys belong to no key, so a click there edits
    // nothing.
    if (pc < 0)
        return;

    auto mask = processor.getActiveScaleMask();
    mask[(size_t) pc] = !mask[(size_t) pc];

    bool anyNote = false;
    for (const bool on : mask)
        anyNote = anyNote || on;
    // Switching off the last remaining note is refused before anything is written, so a click
    // cannot leave the custom scale empty.
    if (!anyNote)
        return;

    // Slots 0 to 11 hold the note switches and the last one the scale type; the null checks below
    // let a missing parameter be skipped.
    std::array<juce::RangedAudioParameter*, ParameterIds::numCustomNotes + 1> written{};
    for (int k = 0; k < ParameterIds::numCustomNotes; ++k)
        written[(size_t) k] = processor.params.customNotes[(size_t) k];
    written.back() = &processor.params.scaleType;

    // One click is one edit of all thirteen: hosts recording in touch or latch mode take only
    // what comes inside a gesture.
    for (auto* parameter : written)
        if (parameter != nullptr)
            parameter->beginChangeGesture();

    // The custom switches are absolute pitch classes, so the shown scale carries over as it is.
    for (int k = 0; k < ParameterIds::numCustomNotes; ++k)
        if (auto* note = written[(size_t) k])
            note->setValueNotifyingHost (mask[(size_t) k] ? 1.0f : 0.0f);
    // The scale type is written after the notes, so that the switches already hold the edited mask
    // when the custom scale becomes active.
    if (auto* scale = written.back())
        scale->setValueNotifyingHost (scale->convertTo0to1 (plainChoice (ScaleQuantizer::customScaleIndex)));

    for (auto* parameter : written)
        if (parameter != nullptr)
            parameter->endChangeGesture();

    repaint();
}

} // namespace velquist
