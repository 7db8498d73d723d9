#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <optional>

namespace velquist
{

/** Reads a standard MIDI file (type 0 or 1) and returns the channel messages of all its tracks
    merged into one sequence, time stamps in seconds through the file's tempo map, in time order
    with note-offs before note-ons at the same time, so that a repeated note sounds again. On
    failure, or when the file holds no notes, returns nothing and a one-line reason in error. */
std::optional<juce::MidiMessageSequence> readMidiFile (const juce::File& file, juce::String& error);

} // namespace velquist
