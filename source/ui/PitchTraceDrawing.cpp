/*
 * Draws the graph's note lanes and pitch traces and supplies its shared colours and label font.
 * The caller feeds Traces one history entry at a time from left to right, with addSung and
 * addVoices extending the paths and the break methods ending a line where there is nothing to
 * join. Drawing happens only in stroke, after the last entry.
 */
#include "PitchTraceDrawing.h"

#include "dsp/ScaleQuantizer.h"
#include "ui/Palette.h"

namespace velquist
{

namespace
{
void strokeTrace (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width)
{
    if (path.isEmpty())
        return;
    g.setColour (colour);
    g.strokePath (path,
                  juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

juce::Colour PitchTraceDrawing::targetColour()
{
    return Palette::cyan.withAlpha (0.18f);
}

juce::Colour PitchTraceDrawing::labelColour (int note)
{
    return pitchClassOf (note) == 0 ? Palette::textBright : Palette::textDim.withAlpha (0.75f);
}

juce::Font PitchTraceDrawing::labelFont()
{
    return juce::Font (10.0f, juce::Font::bold);
}

void PitchTraceDrawing::drawLanes (juce::Graphics& g, const PitchAxis& axis,
                                   const std::array<bool, 12>& scaleMask, int first, int last, float left,
                                   float width, float laneHeight)
{
    for (int n = first; n <= last; ++n)
    {
        const int pc = pitchClassOf (n);
        const auto y = axis.yOf ((float) n);
        // Only notes in the scale get a tinted band, centred on the note's line; the line itself
        // is drawn for each semitone, stronger for C.
        if (scaleMask[(size_t) pc])
        {
            g.setColour (Palette::cyan.withAlpha (pc == 0 ? 0.08f : 0.04f));
            g.fillRect (juce::Rectangle<float> (left, y - laneHeight * 0.5f, width, laneHeight));
        }
        if (width > 0.0f)
        {
            g.setColour (pc == 0 ? Palette::outline.brighter (0.25f) : Palette::outline.withAlpha (0.38f));
            // Rounded to a whole pixel so that the line is not blurred over two rows.
            g.fillRect (juce::Rectangle<float> (left, (float) juce::roundToInt (y), width, 1.0f));
        }
    }
}

void PitchTraceDrawing::Traces::Trace::add (float x, float y)
{
    // While open, the point is joined to the one before. After a break it starts a new sub-path,
    // so one path can hold several separate lines.
    if (open)
        path.lineTo (x, y);
    else
        path.startNewSubPath (x, y);
    open = true;
}

void PitchTraceDrawing::Traces::addSung (const PitchFrame& frame, float x, const PitchAxis& axis)
{
    sung.add (x, axis.yOf (frame.detectedMidi));
}

void PitchTraceDrawing::Traces::addVoices (const PitchFrame& frame, float x, const PitchAxis& axis)
{
    corrected.add (x, axis.yOf (frame.correctedMidi));
    for (int k = 0; k < 3; ++k)
    {
        const auto voice = frame.harmonyMidi[(size_t) k];
        // A harmony that is absent ends its line: with harmonyCount 1, voices 1 and 2 are closed,
        // and a later return starts afresh instead of bridging the gap.
        if (frame.harmonyCount > k && voice > lowestDrawnMidi)
            harmony[(size_t) k].add (x, axis.yOf (voice));
        else
            harmony[(size_t) k].open = false;
    }
}

void PitchTraceDrawing::Traces::breakVoices() noexcept
{
    // Clears only the flags; what the paths already hold is still stroked.
    corrected.open = false;
    for (auto& voice : harmony)
        voice.open = false;
}

void PitchTraceDrawing::Traces::breakAll() noexcept
{
    sung.open = false;
    breakVoices();
}

void PitchTraceDrawing::Traces::stroke (juce::Graphics& g) const
{
    // The order sets what covers what: harmonies lowest, then the sung line, then the corrected
    // one, whose wide faint stroke makes a glow under the solid 2.5-pixel line.
    for (const auto& voice : harmony)
        strokeTrace (g, voice.path, Palette::amber.withAlpha ((juce::uint8) 140), 1.7f);
    strokeTrace (g, sung.path, Palette::violet.withAlpha ((juce::uint8) 191), 1.6f);
    strokeTrace (g, corrected.path, Palette::cyan.withAlpha (0.24f), 6.0f);
    strokeTrace (g, corrected.path, Palette::cyan, 2.5f);
}

} // namespace velquist
