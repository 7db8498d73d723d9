#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>

namespace velquist
{

/** Finds a parameter by any of its names: the identifier (gateDb), the caption of its control
    in the editor (GATE) or the name hosts show (Noise Gate), in any letter case and with or
    without spaces and punctuation (de-ess, deess). Returns null and writes a one-line reason,
    with the nearest names when there are any, into error. */
juce::RangedAudioParameter* findParameterByName (juce::AudioProcessor& processor, const juce::String& name,
                                                 juce::String& error);

/** Sets a parameter, named as findParameterByName takes it, from text as a user types it:
    numbers in the parameter's units (the unit may follow: -50dB, 15 ms), choices by their text,
    the start of a text or of one of its words when only one choice begins so, or the index,
    switches by on/off. Returns an empty string on success, else a one-line reason; nothing
    changes on failure. Message thread. */
juce::String setParameterFromText (juce::AudioProcessor& processor, const juce::String& name,
                                   const juce::String& text);

/** The index of a choice given by its text in any letter case, or by the start of the text or
    of one of its words when only one choice begins so ("harmonic" for "Harmonic Minor", "tube"
    for "Tube Warmth"). Otherwise empty, with a one-line reason in error that names the
    candidates ("unknown WHAT 'text' for OWNER (one of: ...)"; owner may be empty). */
std::optional<int> findChoice (const juce::StringArray& choices, const juce::String& text,
                               const juce::String& what, juce::String& error, const juce::String& owner = {});

/** The parameter's default as text: a choice's name, on or off, a number with its unit. */
juce::String defaultValueText (juce::AudioProcessor& processor, const juce::String& parameterId);

/** Every parameter in the host's order, one line each: identifier, control caption, host name,
    default, and range with unit or the choices, in aligned columns under a header. */
juce::String parameterList (juce::AudioProcessor& processor);

} // namespace velquist
