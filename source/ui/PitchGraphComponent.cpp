/*
 * Keeps a ring of recent pitch frames and paints it as a scrolling graph with a note scale, a
 * legend and a status box. Each tick pullFrames drains the processor, offers the frames to the
 * listener and passes them to takeFrames, which thins them into the ring and moves the view. Ticks
 * without frames still advance the ring slowly, and enough of them in a row mark the audio as
 * idle. paint changes none of this state: it reads the ring, the view and the processor's display
 * values.
 */
#include "PitchGraphComponent.h"

#include "dsp/ScaleQuantizer.h"
#include "processor/VelquistAudioProcessor.h"
#include "ui/Palette.h"
#include "ui/PitchTraceDrawing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velquist
{

namespace
{
constexpr int framesPerTickTaken = 3;
constexpr int idleTicksPerEntry = 2; // the graph keeps scrolling, slowly, while nothing arrives
constexpr float viewFollow = 0.06f;
constexpr float centsFollow = 0.25f;
constexpr float lowestFollowedMidi = 24.0f;
constexpr float highestFollowedMidi = 108.0f;
constexpr float windowSemitones = 25.0f; // the narrowest window; it widens for spread voices
// Every voice stays at least this far inside the window's edges.
constexpr float edgeMarginSemitones = 2.5f;

constexpr float corner = 10.0f;
constexpr float inset = 6.0f;
constexpr float labelColumnWidth = 38.0f;
constexpr int timeGridDivisions = 8;
constexpr float fullScaleCents = 50.0f;
constexpr float inTuneCents = 12.0f;
// Label centres closer than this would let the 10-pixel texts touch.
constexpr float minimumLabelSpacing = 11.0f;
} // namespace

juce::String noteNameWithOctave (int note)
{
    return noteName (note) + juce::String (note / 12 - 1);
}

PitchGraphComponent::PitchGraphComponent (VelquistAudioProcessor& processorToUse)
    : processor (processorToUse)
{
}

void PitchGraphComponent::pullFrames()
{
    std::array<PitchFrame, maxFramesPerPull> frames;
    const int count = processor.popPitchFrames (frames.data(), maxFramesPerPull);
    // The listener gets the full batch before takeFrames thins it. takeFrames also runs with count
    // 0, which is how empty ticks are counted.
    if (count > 0 && onFramesPulled)
        onFramesPulled (frames.data(), count);
    takeFrames (frames.data(), count);
}

void PitchGraphComponent::takeFrames (const PitchFrame* frames, int count)
{
    // Read once per tick, so all entries added by this call carry the same bypass flag.
    const bool bypassed = isBypassed();
    if (count <= 0 || frames == nullptr)
    {
        const bool wasIdle = isAudioIdle();
        // Stops at idleAfterTicks, which is enough for isAudioIdle and keeps the counter from
        // growing without end during long silence.
        ticksWithoutFrames = juce::jmin (ticksWithoutFrames + 1, idleAfterTicks);
        if (++idleTicks >= idleTicksPerEntry)
        {
            idleTicks = 0;
            appendToHistory (PitchFrame{}, bypassed);
            repaint();
        }
        else if (isAudioIdle() != wasIdle)
        {
            repaint();
        }
        return;
    }

    idleTicks = 0;
    ticksWithoutFrames = 0;
    // Integer division makes the number kept vary a little: 64 frames give a step of 21 and keep
    // indices 0, 21, 42 and 63, while 5 frames give a step of 1 and keep all five.
    const int step = juce::jmax (1, count / framesPerTickTaken);
    for (int i = 0; i < count; i += step)
    {
        const auto& frame = frames[i];
        appendToHistory (frame, bypassed);
        // Entries outside this range still enter the history but move neither the view nor the
        // cents, so a stray pitch cannot drag the window away.
        if (frame.voiced && frame.correctedMidi > lowestFollowedMidi &&
            frame.correctedMidi < highestFollowedMidi)
        {
            followVoices (frame, bypassed);
            // Closes a quarter of the gap per kept frame: from 0 towards a steady 20 cents it goes
            // to 5, then 8.75.
            smoothedCents += (frame.centsOff - smoothedCents) * centsFollow;
        }
    }
    repaint();
}

void PitchGraphComponent::followVoices (const PitchFrame& frame, bool bypassed) noexcept
{
    // The window follows the middle of everything drawn for the newest frame: the sung pitch,
    // and unless bypassed, the corrected pitch and the harmony voices.
    float lowest = frame.detectedMidi, highest = frame.detectedMidi;
    // Widens the range by one voice and skips pitches outside the followed limits, so an unset or
    // extreme voice cannot stretch the window.
    const auto include = [&] (float midi)
    {
        if (midi > lowestFollowedMidi && midi < highestFollowedMidi)
        {
            lowest = juce::jmin (lowest, midi);
            highest = juce::jmax (highest, midi);
        }
    };
    // A sung pitch out of range, or NaN, is replaced by the corrected one, which the caller has
    // already checked. The negated test is what catches NaN.
    if (!(frame.detectedMidi > lowestFollowedMidi && frame.detectedMidi < highestFollowedMidi))
        lowest = highest = frame.correctedMidi;
    if (!bypassed)
    {
        include (frame.correctedMidi);
        for (int j = 0; j < juce::jmin (frame.harmonyCount, 3); ++j)
            include (frame.harmonyMidi[(size_t) j]);
    }

    // Wider at once when the voices need it, narrower again slowly.
    const float neededSpan = juce::jmax (windowSemitones, highest - lowest + 2.0f * edgeMarginSemitones);
    // Voices at 50 and 74 need 24 + 5 = 29 semitones, and the span jumps there from 25. Once 25 is
    // enough again, the next frame only shrinks it to 28.76.
    viewSpanSemitones = neededSpan > viewSpanSemitones
                            ? neededSpan
                            : viewSpanSemitones + (neededSpan - viewSpanSemitones) * viewFollow;
    viewCentreMidi += ((lowest + highest) * 0.5f - viewCentreMidi) * viewFollow;

    // The smoothing lags behind a leap: move the window just enough to keep every voice inside.
    const float reach = viewSpanSemitones * 0.5f - edgeMarginSemitones;
    // The span is at least the voices' spread plus both margins, so the two corrections cannot
    // work against each other. With voices at 50 and 74, a span of 29 gives a reach of 12: a
    // centre gliding from 60 to 60.12 is moved to 62, where both voices just fit.
    if (highest > viewCentreMidi + reach)
        viewCentreMidi = highest - reach;
    if (lowest < viewCentreMidi - reach)
        viewCentreMidi = lowest + reach;
}

// Frame and bypass flag share one slot index, so both are written before it advances. Afterwards
// the index points at the oldest entry, the next to be overwritten.
void PitchGraphComponent::appendToHistory (const PitchFrame& frame, bool bypassed) noexcept
{
    history[(size_t) historyWriteIndex] = frame;
    historyBypassed[(size_t) historyWriteIndex] = bypassed;
    historyWriteIndex = (historyWriteIndex + 1) % historySize;
}

bool PitchGraphComponent::isBypassed() const noexcept
{
    return isSwitchOn (processor.params.bypass);
}

bool PitchGraphComponent::showsVoicedNote() const noexcept
{
    // The idle test puts the note out when frames stop coming, even if the processor's flag is
    // still set. Relaxed loads are enough because the display values are read one by one, with no
    // order needed between them.
    return !isAudioIdle() && processor.displayVoiced.load (std::memory_order_relaxed);
}

juce::String PitchGraphComponent::getStatusReadout() const
{
    if (!showsVoicedNote())
        return "SING TO TUNE";
    if (isBypassed())
        return "BYPASSED: NO SHIFT";
    // The cents say how far the voice is from its note; the shift is the way back to it.
    const auto r = -std::lround (smoothedCents);
    // Only zero and positive shifts need a sign added, as negative numbers bring their own: 12.4
    // cents reads "SHIFT -12 ct" and -12.4 reads "SHIFT +12 ct".
    return "SHIFT " + juce::String (r >= 0 ? "+" : "") + juce::String ((juce::int64) r) + " ct";
}

// Paints from back to front: background, lanes, time grid, target bars and traces inside a clip,
// then labels, legend and status box without it. Sizes are held at zero or above, so a component
// smaller than its insets gives no negative plot.
void PitchGraphComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (Palette::background.darker (0.25f));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, corner);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), corner,
                            1.0f);

    const auto innerW = juce::jmax (0.0f, w - 2.0f * inset);
    const auto innerH = juce::jmax (0.0f, h - 2.0f * inset);
    const auto labelW = juce::jmin (labelColumnWidth, innerW);
    const auto plotLeft = inset + labelW;
    const auto plotTop = inset;
    const auto plotW = innerW - labelW;
    const auto plotH = innerH;
    const auto plotBottom = inset + plotH;

    const auto low = viewCentreMidi - viewSpanSemitones * 0.5f;
    const auto high = viewCentreMidi + viewSpanSemitones * 0.5f;
    const PitchAxis axis{ plotBottom, plotH, low, high };
    const auto yOf = [&] (float midi) { return axis.yOf (midi); };
    // Rounded outwards so that lanes cut by the window's edge are drawn too: a centre of 60 with a
    // span of 25 covers 47.5 to 72.5, so notes 47 to 73 are visited.
    const int first = (int) std::floor (low);
    const int last = (int) std::ceil (high);
    const auto mask = processor.getActiveScaleMask();

    // Keeps edge lanes and thick strokes from spilling into the label column.
    g.saveState();
    g.reduceClipRegion (juce::roundToInt (plotLeft), (int) plotTop, juce::roundToInt (plotW),
                        juce::roundToInt (plotH));

    const auto laneH = plotH / viewSpanSemitones;
    PitchTraceDrawing::drawLanes (g, axis, mask, first, last, plotLeft, plotW, laneH);

    if (plotH > 0.0f)
    {
        g.setColour (Palette::outline.withAlpha (0.25f));
        for (int j = 1; j < timeGridDivisions; ++j)
        {
            // Cut to a whole pixel so that the one-pixel line stays sharp.
            const auto x = (float) (int) ((float) j * (1.0f / (float) timeGridDivisions) * plotW + plotLeft);
            g.fillRect (juce::Rectangle<float> (x, plotTop, 1.0f, plotH));
        }
    }

    PitchTraceDrawing::Traces traces;
    // 220 entries have 219 gaps, so the oldest sits on the left edge and the newest on the right.
    const auto spacing = plotW / (float) (historySize - 1);

    g.setColour (PitchTraceDrawing::targetColour());
    for (int k = 0; k < historySize; ++k)
    {
        // Starts at the oldest entry: with a write index of 5, k = 0 reads slot 5 and k = 219
        // reads slot 4, the newest.
        const auto slot = (size_t) ((historyWriteIndex + k) % historySize);
        const auto& entry = history[slot];
        const auto x = plotLeft + (float) k * spacing;

        // Breaking the traces leaves a gap here instead of a line across the silence.
        if (!entry.voiced || entry.detectedMidi < PitchTraceDrawing::lowestDrawnMidi)
        {
            traces.breakAll();
            continue;
        }

        // Added before the bypass test, because the sung pitch is drawn in either case.
        traces.addSung (entry, x, axis);
        if (historyBypassed[slot])
        {
            // Bypassed, the output was the input: no target, no correction, no harmony.
            traces.breakVoices();
            continue;
        }
        // The bar is 6 pixels high, centred on the note, and half a pixel wider than the spacing
        // so that neighbouring bars overlap rather than leave seams.
        g.fillRect (juce::Rectangle<float> (x, yOf (entry.noteMidi) - 3.0f, spacing + 0.5f, 6.0f));
        traces.addVoices (entry, x, axis);
    }

    traces.stroke (g);

    // Must follow the stroking, which needs the clip, and precede the labels, which lie to the
    // left of the plot and would be clipped away.
    g.restoreState();

    // Labels where the lanes are too close for all of them: the Cs first, then the key's root,
    // then the other notes, each only where it keeps clear of those already placed.
    std::vector<std::pair<int, float>> labels;
    const int root = processor.params.rootNote.getIndex();
    for (int pass = 0; pass < 3; ++pass)
        for (int n = first; n <= last; ++n)
        {
            const int pc = pitchClassOf (n);
            const int rank = pc == 0 ? 0 : (pc == pitchClassOf (root) ? 1 : 2);
            const auto y = yOf ((float) n);
            // Other notes are labelled only if they are in the scale, but a C is labelled
            // regardless, as an octave mark. The y limits keep texts from being cut at the top and
            // bottom.
            if (rank != pass || (pc != 0 && !mask[(size_t) pc]) || !(y > 12.0f && y < plotBottom - 6.0f))
                continue;
            // At 12 pixels per semitone all neighbours fit. At 10 they do not, and a C placed in
            // the first pass keeps out the B and C sharp beside it.
            const bool clear = std::all_of (labels.begin(), labels.end(),
                                            [y] (const auto& placed)
                                            { return std::abs (placed.second - y) >= minimumLabelSpacing; });
            if (clear)
                labels.emplace_back (n, y);
        }

    g.setFont (PitchTraceDrawing::labelFont());
    for (const auto& [n, y] : labels)
    {
        g.setColour (PitchTraceDrawing::labelColour (n));
        g.drawText (noteNameWithOctave (n), juce::Rectangle<float> (inset, y - 7.0f, labelW - 4.0f, 14.0f),
                    juce::Justification::centredRight, true);
    }

    g.setFont (juce::Font (10.5f, juce::Font::bold));
    const auto legend = [&] (const juce::String& text, juce::Colour colour, float x, float width)
    {
        g.setColour (colour);
        g.drawText (text, juce::Rectangle<float> (x, 12.0f, width, 14.0f), juce::Justification::left, true);
    };
    legend ("INPUT", Palette::violet, plotLeft + 10.0f, 44.0f);
    if (isBypassed())
    {
        legend ("BYPASSED", Palette::red, plotLeft + 56.0f, 118.0f);
    }
    else
    {
        legend ("TUNED", Palette::cyan, plotLeft + 56.0f, 48.0f);
        legend ("HARMONY", Palette::amber, plotLeft + 108.0f, 66.0f);
    }
    const int heldNotes = processor.displayHeldNoteCount.load (std::memory_order_relaxed);
    if (heldNotes >= 1)
        legend ("MIDI IN (" + juce::String (heldNotes) + ")", Palette::green, plotLeft + 182.0f, 80.0f);

    const bool voiced = showsVoicedNote();
    // The box is 138 wide, which leaves 8 pixels to the plot's right edge.
    const auto bx = plotLeft + plotW - 146.0f;
    const juce::Rectangle<float> statusBox (bx, 14.0f, 138.0f, 66.0f);
    g.setColour (Palette::panelRaised.withAlpha ((juce::uint8) 224));
    g.fillRoundedRectangle (statusBox, 8.0f);
    g.setColour (voiced ? Palette::cyan.withAlpha ((juce::uint8) 153) : Palette::outline);
    g.drawRoundedRectangle (statusBox, 8.0f, 1.0f);

    g.setFont (juce::Font (24.0f, juce::Font::bold));
    g.setColour (voiced ? Palette::textBright : Palette::textDim);
    g.drawText (voiced ? noteNameWithOctave (processor.displayNoteNumber.load (std::memory_order_relaxed))
                       : juce::String ("--"),
                juce::Rectangle<float> (bx, 16.0f, 138.0f, 34.0f), juce::Justification::centred, true);

    g.setColour (Palette::background);
    g.fillRoundedRectangle (bx + 14.0f, 57.0f, 110.0f, 6.0f, 3.0f);
    g.setColour (Palette::outline);
    // The zero mark: the bar runs from bx + 14 to bx + 124, so its middle is bx + 69.
    g.fillRect (juce::Rectangle<float> ((float) (int) (bx + 69.0f), 55.0f, 1.0f, 10.0f));

    const juce::Rectangle<float> readout (bx, 62.0f, 138.0f, 18.0f);
    g.setFont (juce::Font (10.0f, juce::Font::plain));
    if (voiced)
    {
        // Shows the voice's deviation, so it leans opposite to the sign in the readout: at 25
        // cents the dot sits 24.75 pixels right of the middle while the text says -25. Beyond 50
        // cents it stops at 49.5 pixels, which keeps the 8-pixel dot within the bar.
        const auto mx = bx + 69.0f + juce::jlimit (-1.0f, 1.0f, smoothedCents / fullScaleCents) * 49.5f;
        g.setColour (std::abs (smoothedCents) < inTuneCents ? Palette::green : Palette::amber);
        g.fillEllipse (mx - 4.0f, 56.0f, 8.0f, 8.0f);
    }
    g.setColour (Palette::textDim);
    g.drawText (getStatusReadout(), readout, juce::Justification::centred, true);
}

} // namespace velquist
