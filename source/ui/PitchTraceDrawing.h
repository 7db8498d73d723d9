#pragma once

#include "processor/PitchDisplayFifo.h"

#include <array>
#include <juce_graphics/juce_graphics.h>

namespace velquist
{

/** A vertical pitch scale: fractional MIDI notes from low (at bottom) to high (at bottom - height). */
struct PitchAxis
{
    float bottom = 0.0f;
    float height = 0.0f;
    float low = 0.0f;
    float high = 1.0f;

    float yOf (float midi) const noexcept { return bottom - height * (midi - low) / (high - low); }
};

/** What the editor's pitch graph and the renderer's plot draw alike, so that the two pictures
    keep one look: the scale lanes and note lines, the target bars' colour, the note labels'
    colours, and the traces (the sung pitch, the corrected pitch with its glow, the harmony
    voices) with their colours, widths and the rule for where a trace breaks. */
class PitchTraceDrawing
{
public:
    /** Below this a frame carries no pitch (silence or no estimate): the traces break there. */
    static constexpr float lowestDrawnMidi = 20.0f;

    /** The colour of the target note bars. */
    static juce::Colour targetColour();

    /** The colour of a note's label: bright for the Cs, dim for the other notes. */
    static juce::Colour labelColour (int note);

    /** The font of the note labels. */
    static juce::Font labelFont();

    /** Lanes for the notes of the scale (stronger for C) and a line at every note from first to
        last, across the plot from left, width wide. */
    static void drawLanes (juce::Graphics& g, const PitchAxis& axis, const std::array<bool, 12>& scaleMask,
                           int first, int last, float left, float width, float laneHeight);

    /** The traces of a run of frames, built point by point from left to right. */
    class Traces
    {
    public:
        /** Adds the sung pitch of a frame at x. */
        void addSung (const PitchFrame& frame, float x, const PitchAxis& axis);
        /** Adds the corrected pitch and the harmony voices of a frame at x; a voice not in use
            breaks its trace. */
        void addVoices (const PitchFrame& frame, float x, const PitchAxis& axis);
        /** Breaks the corrected and harmony traces (e.g. where the output was the input). */
        void breakVoices() noexcept;
        /** Breaks every trace (e.g. where a frame has no pitch). */
        void breakAll() noexcept;

        /** Strokes the harmony voices, then the sung pitch, then the corrected pitch on top. */
        void stroke (juce::Graphics& g) const;

    private:
        struct Trace
        {
            juce::Path path;
            bool open = false;

            void add (float x, float y);
        };

        Trace sung, corrected;
        std::array<Trace, 3> harmony;
    };
};

} // namespace velquist
