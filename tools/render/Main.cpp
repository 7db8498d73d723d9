// velquist-render: renders audio files through the Velquist processor offline.

#include "AudioFiles.h"
#include "DemoPhrase.h"
#include "OfflineRenderer.h"
#include "ParameterText.h"
#include "PitchReport.h"
#include "RenderOptions.h"
#include "StateFiles.h"
#include "processor/VelquistAudioProcessor.h"
#include "ui/UserPresetFiles.h"

#include <iostream>

namespace
{
using namespace velquist;

constexpr double demoSampleRate = 48000.0;
constexpr double progressBarMinimumSeconds = 20.0;

int fail (const juce::String& message)
{
    std::cerr << "velquist-render: error: " << message << std::endl;
    return 1;
}

/** A one-line bar on stderr, redrawn in place. */
class ProgressBar
{
public:
    explicit ProgressBar (bool shouldShow)
        : enabled (shouldShow)
    {
    }

    void update (double fraction)
    {
        const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        if (!enabled || percent == lastPercent)
            return;
        lastPercent = percent;
        const int filled = percent * width / 100;
        std::cerr << "\r[" << std::string ((size_t) filled, '#')
                  << std::string ((size_t) (width - filled), ' ') << "] " << percent << "%" << std::flush;
        if (percent == 100)
            std::cerr << std::endl;
    }

private:
    static constexpr int width = 40;
    bool enabled;
    int lastPercent = -1;
};

juce::String applySettings (VelquistAudioProcessor& processor, const RenderOptions& options)
{
    if (auto error = applyStateAndPreset (processor, options); error.isNotEmpty())
        return error;
    for (const auto& [id, value] : options.settings)
        if (auto error = setParameterFromText (processor, id, value); error.isNotEmpty())
            return error;
    return {};
}

/** --save-state: the settings as they stand once every other option is applied. */
juce::String saveStateIfAsked (VelquistAudioProcessor& processor, const RenderOptions& options)
{
    if (options.savesState() && !saveUserPresetFile (processor.parameters, options.saveStateFile))
        return "cannot write " + options.saveStateFile.getFullPathName();
    return {};
}

int printReport (const VelquistAudioProcessor& processor, const RenderOptions& options,
                 const juce::File& input, const juce::File& output,
                 const std::vector<DemoPhrase::Note>* notes)
{
    const double delaySeconds =
        options.keepLatency ? processor.getLatencySamples() / processor.getCurrentSampleRate() : 0.0;
    juce::String error;
    const auto text =
        PitchReport::forFiles (input, output, processor.getActiveScaleMask(), notes, delaySeconds, error);
    if (error.isNotEmpty())
        return fail (error);
    std::cout << text << std::flush;
    return 0;
}

juce::String renderToFile (VelquistAudioProcessor& processor, const RenderOptions& options,
                           const juce::AudioBuffer<float>& input, double sampleRate, const juce::File& output)
{
    const bool showProgress =
        !options.quiet && input.getNumSamples() > progressBarMinimumSeconds * sampleRate;
    ProgressBar bar (showProgress);
    OfflineRenderer renderer (processor, { options.blockSize, options.keepLatency, options.includeTail });
    const auto rendered = renderer.render (input, sampleRate, [&bar] (double f) { bar.update (f); });
    return writeWavFile (output, rendered, sampleRate, options.bitDepth);
}

int runDemo (const RenderOptions& options)
{
    const auto folder = options.demoDirectory;
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return fail ("cannot create the folder " + folder.getFullPathName());

    const auto voice = DemoPhrase::render (demoSampleRate);
    juce::AudioBuffer<float> input (1, (int) voice.size());
    input.copyFrom (0, 0, voice.data(), (int) voice.size());

    const auto inputFile = folder.getChildFile ("demo-input.wav");
    const auto tunedFile = folder.getChildFile ("demo-tuned.wav");
    const auto notesFile = folder.getChildFile ("demo-notes.txt");

    if (auto error = writeWavFile (inputFile, input, demoSampleRate, options.bitDepth); error.isNotEmpty())
        return fail (error);

    VelquistAudioProcessor processor;
    // The phrase is sung in C major; the plug-in's default scale is C minor.
    setParameterFromText (processor, "scaleType", "Major");
    if (auto error = applySettings (processor, options); error.isNotEmpty())
        return fail (error);
    if (auto error = saveStateIfAsked (processor, options); error.isNotEmpty())
        return fail (error);
    if (auto error = renderToFile (processor, options, input, demoSampleRate, tunedFile); error.isNotEmpty())
        return fail (error);

    if (!notesFile.replaceWithText (DemoPhrase::groundTruthText()))
        return fail ("cannot write " + notesFile.getFullPathName());

    std::cout << "demo input:  " << inputFile.getFullPathName() << "\n"
              << "demo tuned:  " << tunedFile.getFullPathName() << "\n"
              << "true notes:  " << notesFile.getFullPathName() << std::endl;
    return options.report ? printReport (processor, options, inputFile, tunedFile, &DemoPhrase::getNotes())
                          : 0;
}

int runRender (const RenderOptions& options)
{
    juce::String error;
    if (options.onlySavesState())
    {
        VelquistAudioProcessor processor;
        if (error = applySettings (processor, options); error.isEmpty())
            error = saveStateIfAsked (processor, options);
        return error.isEmpty() ? 0 : fail (error);
    }

    const auto audio = readAudioFile (options.input, error);
    if (!audio)
        return fail (error);

    VelquistAudioProcessor processor;
    if (error = applySettings (processor, options); error.isNotEmpty())
        return fail (error);
    if (error = saveStateIfAsked (processor, options); error.isNotEmpty())
        return fail (error);

    if (error = renderToFile (processor, options, audio->buffer, audio->sampleRate, options.output);
        error.isNotEmpty())
        return fail (error);
    return options.report ? printReport (processor, options, options.input, options.output, nullptr) : 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    if (arguments.isEmpty())
    {
        std::cerr << RenderOptions::usage();
        return 2;
    }

    juce::String error;
    const auto options = RenderOptions::parse (arguments, error);
    if (!options)
        return fail (error);
    if (options->showHelp)
    {
        std::cout << RenderOptions::usage();
        return 0;
    }
    if (options->listPresets)
    {
        std::cout << factoryPresetList();
        return 0;
    }
    return options->isDemo() ? runDemo (*options) : runRender (*options);
}
