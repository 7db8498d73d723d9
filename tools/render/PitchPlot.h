#pragma once

#include "PitchTrace.h"

#include <array>
#include <juce_graphics/juce_graphics.h>
#include <vector>

namespace velquist
{

/** A picture of a render's pitch over time in the editor's colours: the sung pitch (violet),
    the corrected pitch (cyan, with its glow), the harmony voices (amber), the target notes and
    any MIDI notes (green), over the lanes of the scale with their note names and a time axis in
    seconds. Drawn offscreen, without a display. */
class PitchPlot
{
public:
    static constexpr int defaultWidth = 1600;
    static constexpr int defaultHeight = 600;

    struct MidiNote
    {
        double startSeconds = 0.0;
        double endSeconds = 0.0;
        int note = 60;
    };

    struct Content
    {
        std::vector<PitchTrace::Point> points;
        std::array<bool, 12> scaleMask{};
        double durationSeconds = 0.0; ///< the time axis runs from 0 to this
        juce::String title;           ///< e.g. the input's file name
        juce::String subtitle;        ///< e.g. key, scale and mode
        std::vector<MidiNote> midiNotes;
    };

    /** Any thread; drawing is serialised, since the framework's font lists are not safe to
        build from two threads at once. */
    static juce::Image draw (const Content& content, int width = defaultWidth, int height = defaultHeight);

    /** The notes of a sequence (time stamps in seconds), each note-on paired with its note-off;
        a note left on ends at endSeconds. */
    static std::vector<MidiNote> notesOf (const juce::MidiMessageSequence& sequence, double endSeconds);
};

} // namespace velquist
