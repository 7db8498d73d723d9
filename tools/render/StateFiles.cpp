#include "StateFiles.h"

namespace velquist
{

std::optional<int> findFactoryPreset (const juce::String& nameOrIndex)
{
    const auto text = nameOrIndex.trim();
    const auto& presets = getFactoryPresets();

    if (text.isNotEmpty() && text.containsOnly ("0123456789"))
    {
        const int index = text.getIntValue();
        if (text.length() <= 2 && index >= 0 && index < (int) presets.size())
            return index;
        return std::nullopt;
    }

    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name.equalsIgnoreCase (text))
            return (int) i;
    return std::nullopt;
}

juce::String factoryPresetList()
{
    juce::String list;
    const auto& presets = getFactoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        list << (int) i << " " << presets[i].name << "\n";
    return list;
}

juce::String loadStateFile (VelquistAudioProcessor& processor, const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (!file.existsAsFile())
        return "cannot read the state file " + path + ": " +
               (file.isDirectory() ? "it is a folder" : "no such file");

    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes))
        return "cannot read the state file " + path;

    // A host's saved state is the framework's binary wrapping of the XML; a user preset is the
    // bare XML text.
    auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    const bool isBinaryState = xml != nullptr;
    if (!isBinaryState)
        xml = juce::parseXML (bytes.toString());

    if (xml == nullptr)
        return path + " is neither a Velquist plug-in state nor a Velquist preset file";
    if (!xml->getTagName().equalsIgnoreCase (VelquistAudioProcessor::stateType))
        return path + " is not a Velquist state: its root element is <" + xml->getTagName() + ">";

    if (isBinaryState)
    {
        processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
        return {};
    }

    // Wrapped as the processor's own state, so both kinds of file take the same checked path.
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    return {};
}

juce::String applyStateAndPreset (VelquistAudioProcessor& processor, const RenderOptions& options)
{
    if (options.stateFile != juce::File())
        if (auto error = loadStateFile (processor, options.stateFile); error.isNotEmpty())
            return error;

    if (options.preset.isNotEmpty())
    {
        const auto index = findFactoryPreset (options.preset);
        if (!index)
            return "unknown preset '" + options.preset + "' (see --list-presets)";
        processor.applyFactoryPreset (*index);
    }
    return {};
}

} // namespace velquist
