#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <utility>
#include <vector>

namespace velquist
{

/** The renderer's command line, parsed but not yet checked against the parameter set. */
struct RenderOptions
{
    juce::File input;
    juce::File output;
    juce::File demoDirectory; ///< --demo DIR: write the built-in demo there
    juce::File saveStateFile; ///< --save-state FILE: write the settings as a user preset file
    int blockSize = 512;
    bool keepLatency = false;
    bool includeTail = true;
    int bitDepth = 32; ///< 32 (float) or 24
    bool quiet = false;
    bool report = false; ///< --report: print pitch figures of the input and the output
    bool showHelp = false;
    std::vector<std::pair<juce::String, juce::String>> settings; ///< --set id=value, in order
    juce::File stateFile;     ///< --state FILE: a saved plug-in state or a user preset file
    juce::String preset;      ///< --preset NAME|INDEX: a factory preset, applied after the state
    bool listPresets = false; ///< --list-presets

    bool isDemo() const { return demoDirectory != juce::File(); }
    bool savesState() const { return saveStateFile != juce::File(); }
    /** Only --save-state: nothing to render. */
    bool onlySavesState() const
    {
        return savesState() && !isDemo() && input == juce::File() && output == juce::File();
    }

    /** Parses the arguments after the program name. On failure returns an empty optional and
        writes a one-line reason into error. */
    static std::optional<RenderOptions> parse (const juce::StringArray& arguments, juce::String& error);

    static juce::String usage();
};

} // namespace velquist
