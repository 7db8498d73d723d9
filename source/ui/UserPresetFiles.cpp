#include "UserPresetFiles.h"

namespace velquist
{

namespace
{
const char* const presetFolderPath = "QUILLMERE/Velquist/Presets";
const char* const presetExtension = "xml";
} // namespace

juce::File userPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (presetFolderPath);
}

juce::File withPresetExtension (juce::File file)
{
    return file.hasFileExtension (presetExtension) ? file : file.withFileExtension (presetExtension);
}

bool saveUserPresetFile (juce::AudioProcessorValueTreeState& tree, const juce::File& file)
{
    const auto xml = tree.copyState().createXml();
    // writeTo goes through a temporary file beside the target, so a failed write never leaves a
    // half-written preset behind.
    return xml != nullptr && xml->writeTo (file);
}

} // namespace velquist
