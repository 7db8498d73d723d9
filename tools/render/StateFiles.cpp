/*
 * Resolves factory presets by name or index and brings a processor to the settings the options ask
 * for. applyStateAndPreset puts the state file through loadStateFile first, then looks the preset
 * up with findFactoryPreset, and stops at the first failure. Failures travel back as text, with an
 * empty string for success, while records left out of a loaded file only cause warnings.
 */
#include "StateFiles.h"

#include "processor/StateLoader.h"

#include <iostream>

namespace velquist
{

std::optional<int> findFactoryPreset (const juce::String& nameOrIndex)
{
    const auto text = nameOrIndex.trim();
    const auto& presets = getFactoryPresets();

    // Digits alone are taken as an index and never fall through to the name search. At most two
    // characters count: "07" gives 7, while "007" is refused, as is a digit string too long for an
    // int.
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
    // A host's saved state (the framework's binary wrapping of the XML) or a user preset (the
    // bare XML text), through the same checked reading as the plug-in's own.
    const auto loaded = StateLoader (processor.parameters).fromFile (file);
    const auto path = file.getFullPathName();
    if (!loaded.isValid())
        return loaded.wasRead
                   ? path +
                         " is neither a Velquist plug-in state nor a Velquist preset file: " + loaded.refusal
                   : "cannot read the state file " + path + ": " + loaded.refusal;

    for (const auto& record : loaded.leftOut)
        std::cerr << "velquist-render: warning: " << path << ": left out " << record << std::endl;
    processor.adoptLoadedState (loaded.tree);
    return {};
}

juce::String applyStateAndPreset (VelquistAudioProcessor& processor, const RenderOptions& options)
{
    if (options.stateFile != juce::File())
        if (auto error = loadStateFile (processor, options.stateFile); error.isNotEmpty())
            return error;

    // An unknown preset is noticed only after the state file has been loaded, so the processor
    // keeps that state when this step fails.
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
