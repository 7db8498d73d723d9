#pragma once

#include "support/PluginContract.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <vector>

namespace velquist::hosting
{

using test::ExpectedParameter;
using test::expectedParameters;
using test::expectedProgramNames;
using test::liveLatencySamples;
using test::lv2Uri;
using test::pluginName;
using test::studioLatencySamples;
using Kind = test::ParameterKind;

enum class Format
{
    vst3,
    lv2
};

juce::String formatName (Format format);

/** The formats this platform's build makes and hosts: VST3 and LV2 on Linux, VST3 elsewhere. */
std::vector<Format> builtFormats();

/** What a host is handed for a format: the bundle folder (.vst3, .lv2); on Windows, where
    JUCE's VST3 hosting loads the DLL inside the bundle, that file. */
juce::File bundleFor (Format format);

/** Loads the built plug-ins through JUCE's VST3 and LV2 hosting, as a host application does.
    Message thread; keep it alive for as long as the instances it made. */
class PluginHost
{
public:
    PluginHost();

    /** Null on failure, with the reason in error. */
    std::unique_ptr<juce::AudioPluginInstance> load (Format format, double sampleRate, int blockSize,
                                                     juce::String& error);

private:
    juce::AudioPluginFormatManager formats;
};

/** Velquist's own parameters as a host lists them, in the order of expectedParameters(), and the
    ones a wrapper added besides. Matched by position for VST3, whose hosts see numeric ids, and
    by the parameter's URI for LV2. */
struct ParameterMap
{
    std::vector<juce::AudioProcessorParameter*> ours; ///< null where a parameter is missing
    std::vector<juce::AudioProcessorParameter*> extras;
    juce::StringArray problems;
};

ParameterMap mapParameters (juce::AudioPluginInstance& plugin, Format format);

/** The parameter's last URI segment for LV2 ("des:<plug-in URI>:<id>"), empty for VST3. */
juce::String lv2ParameterId (const juce::AudioProcessorParameter& parameter);

/** The normalised value a host of the format uses for a plain value: the plug-in's own curve
    for VST3; for LV2 a straight line from lv2:minimum to lv2:maximum, the only mapping that an
    LV2 description gives. */
float hostNormalised (const ExpectedParameter& expected, float plain, Format format);
float hostPlain (const ExpectedParameter& expected, float normalised, Format format);

/** The plain value (units, choice index, 0 / 1) of a normalised value, read the way the format
    allows: a VST3 host only has the plug-in's text for it, an LV2 host its linear range. */
float plainValueOf (const ExpectedParameter& expected, const juce::AudioProcessorParameter& parameter,
                    float normalisedValue, Format format);

/** Runs the plug-in over the whole input in blocks, as a host's render does, for numSamples
    samples (the input is padded with silence); mono input is fed to both input channels. */
juce::AudioBuffer<float> processInBlocks (juce::AudioPluginInstance& plugin,
                                          const juce::AudioBuffer<float>& input, int numSamples,
                                          int blockSize);

/** One block of silence, to let the plug-in receive and report changes. */
void processSilentBlock (juce::AudioPluginInstance& plugin, int blockSize);

/** Dispatches pending messages for a while: a hosted VST3 reports latency and parameter
    changes through the message loop. */
void pumpMessages (int milliseconds);

} // namespace velquist::hosting
