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
    std::vector<juce::File> inputs; ///< one, or several rendered in parallel into outputFolder
    juce::File output;              ///< the output file of a single input
    juce::File outputFolder;        ///< -o DIR with several inputs (or an existing folder)
    juce::File demoDirectory;       ///< --demo DIR: write the built-in demo there
    int blockSize = 512;
    bool keepLatency = false;
    bool includeTail = true;
    int bitDepth = 32; ///< 32 (float) or 24
    bool quiet = false;
    bool report = false; ///< --report: print pitch figures of the input and the output
    bool showHelp = false;
    /// --set name=value, --key, --scale and --mode, in order; names as the user gave them
    std::vector<std::pair<juce::String, juce::String>> settings;
    juce::File stateFile;     ///< --state FILE: a saved plug-in state or a user preset file
    juce::File saveStateFile; ///< --save-state FILE: write the settings as a user preset file
    juce::String preset;      ///< --preset NAME|INDEX: a factory preset, applied after the state
    bool listPresets = false; ///< --list-presets
    bool listParameters = false; ///< --list-parameters
    juce::File midiFile;      ///< --midi FILE: notes for MIDI Follow and MIDI Vocoder
    juce::File pitchCsv;      ///< --pitch-csv FILE (a folder with several inputs)
    juce::File plot;          ///< --plot FILE.png (a folder with several inputs)
    int jobs = 0;             ///< --jobs N: parallel renders; 0 = one per core
    bool detectKey = false;   ///< --detect-key: print the key and scale the take is sung in
    bool autoKey = false;     ///< --key auto: render in the detected key
    bool scaleGiven = false;  ///< --scale given: --key auto then picks only the root
    juce::File midiOut;       ///< --midi-out FILE: the sung melody (a folder with several inputs)

    enum class Progress
    {
        automatic, ///< in place when standard error is a terminal, else status lines
        live,      ///< one line per file, redrawn in place
        lines      ///< one status line per finished file
    };
    Progress progress = Progress::automatic;

    bool isDemo() const { return demoDirectory != juce::File(); }
    bool savesState() const { return saveStateFile != juce::File(); }
    /** Only --save-state: nothing to render. */
    bool onlySavesState() const { return savesState() && !isDemo() && inputs.empty(); }
    bool isBatch() const { return outputFolder != juce::File(); }
    /** --detect-key or --midi-out without an output: analyse the inputs, render nothing. */
    bool onlyAnalyses() const
    {
        return (detectKey || midiOut != juce::File()) && !isDemo() && output == juce::File() &&
               outputFolder == juce::File();
    }

    /** Parses the arguments after the program name. On failure returns an empty optional and
        writes a one-line reason into error. */
    static std::optional<RenderOptions> parse (const juce::StringArray& arguments, juce::String& error);

    static juce::String usage();
};

} // namespace velquist
