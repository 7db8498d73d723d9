/*
 * Converts between MIDI files and times in seconds, in two directions that share no state. Reading
 * turns ticks into seconds, gathers the playable messages of the tracks in one vector, sorts them
 * and returns them as a sequence. Writing lays sung notes on a single track at a fixed tempo,
 * saves that to a temporary file and swaps it in for the target.
 */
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
    // Must come before the loop below, which drops the meta events and with them the tempo changes
    // this conversion reads.
    midiFile.convertTimestampTicksToSeconds();

    std::vector<juce::MidiMessage> messages;
    bool hasNotes = false;
    for (int track = 0; track < midiFile.getNumTracks(); ++track)
        for (const auto* holder : *midiFile.getTrack (track))
        {
            const auto& message = holder->message;
            if (message.isMetaEvent() || message.isSysEx() || message.getChannel() == 0)
                continue;
            // A note-on with velocity 0 counts as a note-off here, so a file with only such
            // messages is turned down as holding no notes.
            hasNotes = hasNotes || message.isNoteOn();
            messages.push_back (message);
        }

    if (!hasNotes)
    {
        error = path + " holds no notes";
        return std::nullopt;
    }

    // Stable, so messages that tie keep their track order. With an off and an on both at 1.0 s the
    // off goes first, and a program change at 1.0 s also precedes that note-on.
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

juce::MidiFile melodyMidiFile (const std::vector<SungNote>& notes)
{
    constexpr int ticksPerQuarterNote = 960;
    constexpr double ticksPerSecond = ticksPerQuarterNote * 2.0; // at 120 BPM
    constexpr int channel = 1;
    // Half a second gives 960 ticks; a negative time becomes tick 0.
    auto ticksOf = [] (double seconds)
    { return (double) juce::roundToInt (juce::jmax (0.0, seconds) * ticksPerSecond); };

    juce::MidiMessageSequence track;
    // Has to agree with ticksPerSecond: half a second per quarter note of 960 ticks makes 1920
    // ticks a second.
    auto tempo = juce::MidiMessage::tempoMetaEvent (500000); // microseconds per quarter note
    tempo.setTimeStamp (0.0);
    track.addEvent (tempo);
    auto name = juce::MidiMessage::textMetaEvent (3, "Sung melody");
    name.setTimeStamp (0.0);
    track.addEvent (name);
    for (const auto& note : notes)
    {
        const int number = juce::jlimit (0, 127, note.midiNote);
        // The cast selects the overload that takes a velocity of 0 to 127, not the one that takes
        // a float of 0 to 1.
        track.addEvent (juce::MidiMessage::noteOn (channel, number, (juce::uint8) note.velocity()),
                        ticksOf (note.startSeconds));
        track.addEvent (juce::MidiMessage::noteOff (channel, number), ticksOf (note.endSeconds));
    }
    track.sort();
    // The pairing searches forward from each note-on for its note-off, so the track has to be
    // sorted by now.
    track.updateMatchedPairs();
    auto end = juce::MidiMessage::endOfTrack();
    end.setTimeStamp (track.getEndTime());
    track.addEvent (end);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarterNote);
    file.addTrack (track);
    return file;
}

juce::String writeMelodyMidiFile (const juce::File& file, const std::vector<SungNote>& notes)
{
    juce::TemporaryFile temporary (file);
    {
        // The inner scope closes the stream before the swap, since some systems refuse to move a
        // file that is still open.
        juce::FileOutputStream stream (temporary.getFile());
        if (!stream.openedOk() || !melodyMidiFile (notes).writeTo (stream, 1) || !stream.getStatus().wasOk())
            return "cannot write " + file.getFullPathName();
        // The stream buffers its data, so a full disk may show only after this flush.
        stream.flush();
        if (!stream.getStatus().wasOk())
            return "cannot write " + file.getFullPathName();
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot write " + file.getFullPathName();
    return {};
}

} // namespace velquist
