#include "MidiFiles.h"

#include <algorithm>
#include <vector>

namespace velquist
{

std::optional<juce::MidiMessageSequence> readMidiFile (const juce::File& file, juce::String& error)
{
    const auto path = file.getFullPathName();
    if (!file.existsAsFile())
    {
        error = "cannot read the MIDI file " + path + ": " +
                (file.isDirectory() ? "it is a folder" : "no such file");
        return std::nullopt;
    }

    juce::FileInputStream stream (file);
    juce::MidiFile midiFile;
    if (!stream.openedOk() || !midiFile.readFrom (stream, true))
    {
        error = path + " is not a standard MIDI file";
        return std::nullopt;
    }
    midiFile.convertTimestampTicksToSeconds();

    std::vector<juce::MidiMessage> messages;
    bool hasNotes = false;
    for (int track = 0; track < midiFile.getNumTracks(); ++track)
        for (const auto* holder : *midiFile.getTrack (track))
        {
            const auto& message = holder->message;
            if (message.isMetaEvent() || message.isSysEx() || message.getChannel() == 0)
                continue;
            hasNotes = hasNotes || message.isNoteOn();
            messages.push_back (message);
        }

    if (!hasNotes)
    {
        error = path + " holds no notes";
        return std::nullopt;
    }

    std::stable_sort (messages.begin(), messages.end(),
                      [] (const juce::MidiMessage& a, const juce::MidiMessage& b)
                      {
                          if (a.getTimeStamp() != b.getTimeStamp())
                              return a.getTimeStamp() < b.getTimeStamp();
                          return !a.isNoteOn() && b.isNoteOn();
                      });

    juce::MidiMessageSequence sequence;
    for (const auto& message : messages)
        sequence.addEvent (message);
    return sequence;
}

} // namespace velquist
