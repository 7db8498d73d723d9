#pragma once

#include "dsp/MelodyTranscriber.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <optional>
#include <vector>

namespace velquist
{

/** Reads a standard MIDI file (type 0 or 1) and returns the channel messages of all its tracks
    merged into one sequence, time stamps in seconds through the file's tempo map, in time order
    with note-offs before note-ons at the same time, so that a repeated note sounds again. On
    failure, or when the file holds no notes, returns nothing and a one-line reason in error. */
std::optional<juce::MidiMessageSequence> readMidiFile (const juce::File& file, juce::String& error);

/** The sung notes as a standard MIDI file (type 1, one track, channel 1, 120 BPM, so that its
    times are plain seconds in any sequencer), its times those of the notes. */
juce::MidiFile melodyMidiFile (const std::vector<SungNote>& notes);

/** Writes melodyMidiFile through a temporary file beside the target, which replaces the target
    only once complete. Returns an empty string or a one-line reason. */
juce::String writeMelodyMidiFile (const juce::File& file, const std::vector<SungNote>& notes);

} // namespace velquist
