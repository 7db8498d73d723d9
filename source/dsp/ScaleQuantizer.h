#pragma once

#include <array>
#include <juce_core/juce_core.h>

namespace velquist
{

/** Fractional MIDI note (69 = A4) of a frequency in Hz; 0 for 1 Hz or less. */
float frequencyToMidi (float hz) noexcept;

/** Frequency in Hz of a fractional MIDI note. */
float midiToFrequency (float midi) noexcept;

/** A note's pitch class, 0 (C) to 11 (B); negative notes wrap. */
constexpr int pitchClassOf (int note) noexcept
{
    return ((note % 12) + 12) % 12;
}

/** Name of a note's pitch class with sharps ("C", "C#", ... "B"); negative notes wrap. */
juce::String noteName (int note);

/** Pitch classes (0 = C) of a scale on a root; scale indices outside 0..12 give Minor. */
std::array<bool, 12> buildScaleMask (int rootNote, int scaleIndex) noexcept;

/** The result of note targeting for one pitch estimate. Pitches are fractional MIDI notes. */
struct PitchTarget
{
    float detectedMidi = 60.0f;
    float noteMidi = 60.0f;
    float correctedMidi = 60.0f; ///< where the lead voice goes, transposition included
    float targetHz = 261.6256f;
    float centsOff = 0.0f; ///< (detected - note) x 100
    int noteNumber = 60;
    int harmonyCount = 0; ///< 0..3 harmony voices in use
    std::array<float, 3> harmonyHz{};
    std::array<float, 3> harmonyPan{}; ///< -1 left .. +1 right
};

/** The harmony voices; the harmony mode parameter's choices in their saved order. */
enum class HarmonyMode
{
    off = 0,
    octaveDown,
    octaveUp,
    power5th,
    duet3rd,
    bigChorus,
    triadWide
};

/** Turns pitch estimates into target notes of a key and scale: hysteresis, retune glide,
    partial correction, humanize, transpose and the scale-step harmony voices.
    Audio thread only; the processor writes the public settings once per block. */
class ScaleQuantizer
{
public:
    static constexpr int customScaleIndex = 13;

    ScaleQuantizer();

    /** A rate outside the served range becomes the fallback; hopSize is the detector's hop in
        samples. */
    void prepare (double sampleRate, int hopSize);
    void reset() noexcept;

    void setRootNote (int root) noexcept;
    void setScaleType (int scaleType) noexcept;
    /** Absolute pitch classes, 0 = C; with none set only the root is allowed. */
    void setCustomNotes (const std::array<bool, 12>& notes) noexcept;

    /** Audio thread, one call per new estimate (detected pitch in Hz); the only operation that
        moves the tracking state. An unvoiced estimate, or one at 20 Hz or below, returns the
        default record and ends tracking. */
    PitchTarget computeTarget (float detectedHz, bool voiced) noexcept;

    /** The allowed note (MIDI number) nearest to a fractional MIDI pitch, the lower of two equally
        near ones; while tracking, previousNote is kept unless the new note is nearer by the
        hysteresis margin (0.14 semitone plus 0.12 x humanize). */
    int nearestScaleNote (float midi, int previousNote) const noexcept;

    /** The note (MIDI number) reached by counting steps notes of the scale mask up (steps > 0) or
        down from note; with at most one allowed pitch class, the octave above or below. */
    int transposeByScaleSteps (int note, int steps) const noexcept;

    const std::array<bool, 12>& getScaleMask() const noexcept { return scaleMask; }

    float retuneSpeedMs = 15.0f;
    float amount = 1.0f;
    float humanize = 0.2f;
    float transposeSemitones = 0.0f;
    HarmonyMode harmonyMode = HarmonyMode::off;

private:
    void clearTracking() noexcept;
    void fillHarmony (PitchTarget& target) const noexcept;

    double sampleRate = 48000.0;
    int hop = 128;
    int rootNote = 0;
    int scaleType = 2;
    std::array<bool, 12> scaleMask;
    bool tracking = false;
    int heldNote = 60;
    float smoothedTarget = 60.0f;
    float smoothedDetected = 60.0f;
};

} // namespace velquist
