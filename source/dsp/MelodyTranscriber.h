#pragma once

#include <vector>

namespace velquist
{

/** One pitch estimate of a take, as the processor's detector delivers them, in input time. */
struct PitchEstimate
{
    double timeSeconds = 0.0;
    float midi = 0.0f; ///< fractional MIDI note, valid when voiced
    bool voiced = false;
    float levelDb = -96.0f; ///< level of the input around the estimate
};

/** One sung note. */
struct SungNote
{
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    int midiNote = 60;
    float medianMidi = 60.0f; ///< the note's median pitch, fractional
    float levelDb = -96.0f;   ///< the median level over the note

    double durationSeconds() const noexcept { return endSeconds - startSeconds; }
    /** 1..127 from the level: -60 dBFS and below is the softest, 0 dBFS the loudest. */
    int velocity() const noexcept;
};

/** Turns a take's pitch estimates into the notes that were sung. A note starts at a voicing
    onset or where the pitch moves to another semitone and stays there; vibrato, scoops and
    slow drift stay inside one note. Works on a whole take (or the part heard so far), off the
    audio thread: it allocates. */
class MelodyTranscriber
{
public:
    /** Shortest stay in a semitone that counts as a note of its own, and the shortest voiced
        stretch that counts as a note at all. */
    static constexpr double minimumNoteSeconds = 0.06;
    /** Unvoiced gaps up to this long are detector drop-outs inside a note; longer ones end a
        voiced stretch, and the notes of one stretch never depend on another's estimates. */
    static constexpr double bridgedGapSeconds = 0.03;

    /** Estimates in time order, at a steady hop. */
    static std::vector<SungNote> transcribe (const std::vector<PitchEstimate>& estimates);
};

} // namespace velquist
