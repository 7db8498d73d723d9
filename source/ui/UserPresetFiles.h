#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velquist
{

/** The folder that the preset dialogs open in: "QUILLMERE/Velquist/Presets" under the user's
    application-data folder. Computed afresh at every call, never created here. Any thread. */
juce::File userPresetFolder();

/** The file with the extension "xml": unchanged when it already has it in any letter case, the
    extension added to a name without one, another extension replaced. */
juce::File withPresetExtension (juce::File file);

/** Writes the live parameter tree to exactly this file as an XML document (header, lines wrapped
    at 60, CR LF), replacing it whole through a temporary file. Returns false, leaving any
    existing file as it was, when it cannot be written. Message thread (takes the tree's lock). */
bool saveUserPresetFile (juce::AudioProcessorValueTreeState& tree, const juce::File& file);

} // namespace velquist
