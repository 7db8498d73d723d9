/*
 * Holds the identifiers, counts and choice texts from which the parameters are built. The
 * identifiers tie a parameter to its saved value, while the texts tie a stored index to what the
 * user reads. The choice lists are functions that build a new StringArray on each call, so they
 * allocate and do not belong on the audio thread.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace velquist::ParameterIds
{
// Saved states and user presets refer to parameters by these identifiers: never rename them.
inline constexpr const char* tuneMode = "tuneMode";
inline constexpr const char* rootNote = "rootNote";
inline constexpr const char* scaleType = "scaleType";
inline constexpr const char* retuneSpeed = "retuneSpeed";
inline constexpr const char* amount = "amount";
inline constexpr const char* humanize = "humanize";
inline constexpr const char* formant = "formant";
inline constexpr const char* transpose = "transpose";
inline constexpr const char* mix = "mix";
inline constexpr const char* harmonyMode = "harmonyMode";
inline constexpr const char* harmonyLevel = "harmonyLevel";
inline constexpr const char* harmonyWidth = "harmonyWidth";
inline constexpr const char* gateDb = "gateDb";
inline constexpr const char* deEsser = "deEsser";
inline constexpr const char* compress = "compress";
inline constexpr const char* tone = "tone";
inline constexpr const char* character = "character";
inline constexpr const char* doubler = "doubler";
inline constexpr const char* delay = "delay";
inline constexpr const char* delayDiv = "delayDiv";
inline constexpr const char* reverb = "reverb";
inline constexpr const char* lowLatency = "lowLatency";
inline constexpr const char* bypass = "bypass";

inline constexpr int numCustomNotes = 12;
// 23 is the number of identifiers named above, so the total is 35; raise it with every identifier
// added.
inline constexpr int numParameters = 23 + numCustomNotes;

/** "customNote0" .. "customNote11": pitch class k above C, independent of the key root. */
inline juce::String customNote (int pitchClass)
{
    // The number is not range-checked; callers keep it within 0 to numCustomNotes - 1.
    return "customNote" + juce::String (pitchClass);
}

/** Choice texts in index order; saved states store the index, so the order is fixed. */
namespace Choices
{
inline juce::StringArray tuneModes()
{
    // Same order as TuneMode, whose getter casts the index straight to the enum.
    return { "Scale Lock", "MIDI Follow", "MIDI Vocoder" };
}
inline juce::StringArray noteNames()
{
    return { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
}
inline juce::StringArray scales()
{
    // Index 2, "Minor", is the default scale that the parameter constructor refers to by number.
    return { "Chromatic",         "Major", "Minor",  "Harmonic Minor", "Melodic Minor", "Pentatonic Major",
             "Pentatonic Minor",  "Blues", "Dorian", "Mixolydian",     "Phrygian",      "Lydian",
             "Phrygian Dominant", "Custom" };
}
inline juce::StringArray harmonyModes()
{
    // HarmonyMode values are cast to indices into this list, so both must keep one order.
    return { "Off", "Octave Down", "Octave Up", "Power 5th", "Duet 3rd", "Big Chorus", "Triad Wide" };
}
inline juce::StringArray characters()
{
    return { "Clean", "Tube Warmth", "Tape", "Radio" };
}
inline juce::StringArray delayDivisions()
{
    // Follows DelayDivision: "1/8D" is index 2, dottedEighth.
    return { "1/4", "1/8", "1/8D", "1/16" };
}
} // namespace Choices

} // namespace velquist::ParameterIds
