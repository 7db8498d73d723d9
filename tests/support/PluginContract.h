#pragma once

// What saved states, presets and hosts rely on in Velquist: its parameters in host order, its
// programs, its name and its latencies. Written down here rather than taken from the plug-in's
// code, so that a change on the plug-in's side shows up as a failure; the processor's tests and
// the host suite (Linux and Windows) read it, and it needs nothing but juce_core, since the host
// programs must not link the plug-in.

#include <cmath>
#include <cstddef>
#include <juce_core/juce_core.h>
#include <stdexcept>
#include <vector>

namespace velquist::test
{

enum class ParameterKind
{
    floating,
    integer,
    choice,
    toggle
};

struct ExpectedParameter
{
    juce::String id;
    juce::String name;
    ParameterKind kind;
    float minimum;
    float maximum;
    float interval;     ///< the plug-in snaps plain values to this grid
    float defaultValue; ///< plain value: units, choice index, or 0 / 1
    juce::StringArray choices;
    juce::String label = {}; ///< the unit a host shows after the value
    float skew = 1.0f;       ///< of the plug-in's own normalised mapping

    /** The normalised value the plug-in itself gives a plain value. */
    float normalise (float plain) const
    {
        const auto proportion = (plain - minimum) / (maximum - minimum);
        return skew == 1.0f ? proportion : std::pow (proportion, skew);
    }

    float denormalise (float normalised) const
    {
        const auto proportion = skew == 1.0f ? normalised : std::exp (std::log (normalised) / skew);
        return minimum + proportion * (maximum - minimum);
    }

    float snap (float plain) const
    {
        const auto snapped = minimum + interval * std::floor ((plain - minimum) / interval + 0.5f);
        return juce::jlimit (minimum, maximum, snapped);
    }
};

inline const juce::StringArray& noteNames()
{
    static const juce::StringArray names{ "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names;
}

/** The parameters in the plug-in's creation order. */
inline const std::vector<ExpectedParameter>& expectedParameters()
{
    static const auto table = []
    {
        // Half of the knob's travel covers 0-30 ms of the 200.
        const auto retuneSkew = (float) (std::log (0.5) / std::log (0.15));

        const juce::StringArray tuneModes{ "Scale Lock", "MIDI Follow", "MIDI Vocoder" };
        const juce::StringArray scales{ "Chromatic",         "Major",         "Minor",
                                        "Harmonic Minor",    "Melodic Minor", "Pentatonic Major",
                                        "Pentatonic Minor",  "Blues",         "Dorian",
                                        "Mixolydian",        "Phrygian",      "Lydian",
                                        "Phrygian Dominant", "Custom" };
        const juce::StringArray harmonyModes{ "Off",      "Octave Down", "Octave Up", "Power 5th",
                                              "Duet 3rd", "Big Chorus",  "Triad Wide" };
        const juce::StringArray characters{ "Clean", "Tube Warmth", "Tape", "Radio" };
        const juce::StringArray delayDivisions{ "1/4", "1/8", "1/8D", "1/16" };

        // id, name, kind, minimum, maximum, interval, default, choices, label, skew
        using Kind = ParameterKind;
        std::vector<ExpectedParameter> p{
            { "tuneMode", "Tune Mode", Kind::choice, 0, 2, 1, 0, tuneModes },
            { "rootNote", "Key Root", Kind::choice, 0, 11, 1, 0, noteNames() },
            { "scaleType", "Scale", Kind::choice, 0, 13, 1, 2, scales },
            { "retuneSpeed", "Retune Speed", Kind::floating, 0, 200, 0.1f, 15, {}, "ms", retuneSkew },
            { "amount", "Correction", Kind::floating, 0, 100, 0.1f, 95, {}, "%" },
            { "humanize", "Humanize", Kind::floating, 0, 100, 0.1f, 20, {}, "%" },
            { "formant", "Formant Shift", Kind::floating, -12, 12, 0.1f, 0, {}, "st" },
            { "transpose", "Transpose", Kind::integer, -12, 12, 1, 0, {} },
            { "mix", "Tune Mix", Kind::floating, 0, 100, 0.1f, 100, {}, "%" },
            { "harmonyMode", "Harmony Mode", Kind::choice, 0, 6, 1, 0, harmonyModes },
            { "harmonyLevel", "Harmony Level", Kind::floating, 0, 100, 0.1f, 45, {}, "%" },
            { "harmonyWidth", "Harmony Width", Kind::floating, 0, 100, 0.1f, 80, {}, "%" },
            { "gateDb", "Noise Gate", Kind::floating, -80, -20, 0.5f, -56, {}, "dB" },
            { "deEsser", "De-Esser", Kind::floating, 0, 100, 0.5f, 38, {}, "%" },
            { "compress", "Compress", Kind::floating, 0, 100, 0.1f, 38, {}, "%" },
            { "tone", "Tone / Air", Kind::floating, -100, 100, 0.5f, 22, {}, "%" },
            { "character", "Character", Kind::choice, 0, 3, 1, 1, characters },
            { "doubler", "Doubler", Kind::floating, 0, 100, 0.1f, 16, {}, "%" },
            { "delay", "Delay", Kind::floating, 0, 100, 0.1f, 15, {}, "%" },
            { "delayDiv", "Delay Sync", Kind::choice, 0, 3, 1, 1, delayDivisions },
            { "reverb", "Reverb", Kind::floating, 0, 100, 0.1f, 24, {}, "%" },
            { "lowLatency", "Live Low Latency", Kind::toggle, 0, 1, 1, 1, {} },
            { "bypass", "Bypass", Kind::toggle, 0, 1, 1, 0, {} },
        };

        // The custom scale starts as C natural minor.
        const bool inCMinor[12] = { true,  false, true, true,  false, true,
                                    false, true,  true, false, true,  false };
        const auto bypass = p.back();
        for (int k = 0; k < 12; ++k)
        {
            auto note = bypass;
            note.id = "customNote" + juce::String (k);
            note.name = "Scale Note " + noteNames()[k];
            note.defaultValue = inCMinor[k] ? 1.0f : 0.0f;
            p.push_back (note);
        }
        return p;
    }();
    return table;
}

/** The parameter's position in expectedParameters(), the host order. */
inline std::size_t indexOfParameter (const juce::String& id)
{
    const auto& table = expectedParameters();
    for (std::size_t k = 0; k < table.size(); ++k)
        if (table[k].id == id)
            return k;
    throw std::out_of_range ("no parameter " + id.toStdString());
}

inline const ExpectedParameter& expectedParameter (const juce::String& id)
{
    return expectedParameters()[indexOfParameter (id)];
}

/** The factory presets, which hosts see as the programs, in program order. */
inline const juce::StringArray& expectedProgramNames()
{
    static const juce::StringArray names{ "Pop Studio",  "Hard Tune",        "Big Chorus",      "Triad Choir",
                                          "Modern Trap", "R&B Smooth",       "Hyperpop Bright", "Deep Alter",
                                          "Radio Hook",  "Init / Clean Tune" };
    return names;
}

inline constexpr const char* pluginName = "Velquist";
inline constexpr const char* lv2Uri = "https://quillmere.example.com/plugins/velquist";
inline constexpr int liveLatencySamples = 632;    ///< at 48 kHz, "Live Low Latency" on
inline constexpr int studioLatencySamples = 1032; ///< at 48 kHz, "Live Low Latency" off

} // namespace velquist::test
