/*
 * Loads the built plug-in through JUCE's hosting classes and gives tests one way to handle its
 * VST3 and LV2 forms. A format is turned into a bundle path, the path into an identifier, and the
 * identifier into an instance. Parameters are then paired with the expected list, and values are
 * converted by the rules the format allows. Audio goes through the instance in host-sized blocks,
 * with a message pump for changes that arrive later. The instance has to be prepared by the caller
 * before audio is processed, since nothing here calls prepareToPlay.
 */
#include "HostedPlugin.h"

#include <algorithm>

namespace velquist::hosting
{

// The text is also a lookup key: load() compares it with the names JUCE's format classes report,
// so changing it breaks hosting as well as messages.
juce::String formatName (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

std::vector<Format> builtFormats()
{
#if JUCE_PLUGINHOST_LV2
    return { Format::vst3, Format::lv2 };
#else
    return { Format::vst3 };
#endif
}

// Without LV2 hosting an LV2 request yields an empty File, which does not exist, so load() stops
// at its first check.
juce::File bundleFor (Format format)
{
#if JUCE_PLUGINHOST_LV2
    return juce::File (format == Format::vst3 ? VELQUIST_VST3_BUNDLE : VELQUIST_LV2_BUNDLE);
#else
    return format == Format::vst3 ? juce::File (VELQUIST_VST3_BUNDLE) : juce::File();
#endif
}

PluginHost::PluginHost()
{
    // The format manager takes ownership of the raw pointer.
    formats.addFormat (new juce::VST3PluginFormat());
#if JUCE_PLUGINHOST_LV2
    formats.addFormat (new juce::LV2PluginFormat());
#endif
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::load (Format format, double sampleRate, int blockSize,
                                                             juce::String& error)
{
    const auto bundle = bundleFor (format);
    if (!bundle.exists())
    {
        error = "no " + formatName (format) + " plug-in at " + bundle.getFullPathName();
        return nullptr;
    }

    juce::AudioPluginFormat* pluginFormat = nullptr;
    for (auto* candidate : formats.getFormats())
        if (candidate->getName() == formatName (format))
            pluginFormat = candidate;
    if (pluginFormat == nullptr)
    {
        error = "this build hosts no " + formatName (format);
        return nullptr;
    }

    // A VST3 host is handed the bundle; an LV2 host searches folders for bundles and then asks
    // for the plug-in by its URI.
    juce::String identifier = bundle.getFullPathName();
    if (format == Format::lv2)
    {
        // The two flags turn off the recursive search and asynchronous instantiation.
        const auto found = pluginFormat->searchPathsForPlugins (
            juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        if (!found.contains (lv2Uri))
        {
            error = "the LV2 host found no " + juce::String (lv2Uri) + " in " +
                    bundle.getParentDirectory().getFullPathName() +
                    " (found: " + found.joinIntoString (", ") + ")";
            return nullptr;
        }
        identifier = lv2Uri;
    }

    juce::OwnedArray<juce::PluginDescription> descriptions;
    pluginFormat->findAllTypesForFile (descriptions, identifier);
    if (descriptions.isEmpty())
    {
        error = formatName (format) + " host found no plug-in in " + identifier;
        return nullptr;
    }

    // Only the first description is used. If creation fails, JUCE fills error and the result is
    // null.
    return formats.createPluginInstance (*descriptions[0], sampleRate, blockSize, error);
}

juce::String lv2ParameterId (const juce::AudioProcessorParameter& parameter)
{
    // An id without the LV2 prefix, such as a VST3 host's numeric one, falls through to the empty
    // result. "des:<plug-in URI>:mix" gives "mix".
    if (const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
    {
        const auto id = hosted->getParameterID();
        const auto prefix = juce::String ("des:") + lv2Uri + ":";
        if (id.startsWith (prefix))
            return id.fromFirstOccurrenceOf (prefix, false, false);
    }
    return {};
}

// The pointers in the map belong to the plug-in instance and must not be used after it is
// destroyed.
ParameterMap mapParameters (juce::AudioPluginInstance& plugin, Format format)
{
    const auto& expected = expectedParameters();
    const auto& hostParameters = plugin.getParameters();

    ParameterMap map;
    map.ours.assign (expected.size(), nullptr);

    if (format == Format::vst3)
    {
        // With 10 expected parameters and 12 listed ones, positions 0 to 9 are ours and 10 and 11
        // are extras.
        for (int i = 0; i < hostParameters.size(); ++i)
        {
            if ((size_t) i < expected.size())
                map.ours[(size_t) i] = hostParameters[i];
            else
                map.extras.push_back (hostParameters[i]);
        }
        if ((size_t) hostParameters.size() < expected.size())
            map.problems.add ("the host lists only " + juce::String (hostParameters.size()) + " parameters");
        return map;
    }

    // The listing order does not matter here. A parameter whose id is empty or unknown becomes an
    // extra.
    for (auto* parameter : hostParameters)
    {
        const auto id = lv2ParameterId (*parameter);
        const auto match = std::find_if (expected.begin(), expected.end(),
                                         [&] (const ExpectedParameter& e) { return e.id == id; });
        if (match == expected.end())
            map.extras.push_back (parameter);
        else
            map.ours[(size_t) std::distance (expected.begin(), match)] = parameter;
    }
    for (size_t k = 0; k < expected.size(); ++k)
        if (map.ours[k] == nullptr)
            map.problems.add ("no parameter " + expected[k].id);
    return map;
}

float hostNormalised (const ExpectedParameter& expected, float plain, Format format)
{
    if (format == Format::vst3)
        return expected.normalise (plain);
    // For a range of 20 to 220, a plain 70 gives 50 / 200 = 0.25. The range must not be empty.
    return (plain - expected.minimum) / (expected.maximum - expected.minimum);
}

float hostPlain (const ExpectedParameter& expected, float normalised, Format format)
{
    if (format == Format::vst3)
        return expected.denormalise (normalised);
    // Inverse of the line in hostNormalised(): 20 + 0.25 * 200 = 70.
    return expected.minimum + normalised * (expected.maximum - expected.minimum);
}

float plainValueOf (const ExpectedParameter& expected, const juce::AudioProcessorParameter& parameter,
                    float normalisedValue, Format format)
{
    if (format == Format::lv2)
        return hostPlain (expected, normalisedValue, format);

    const auto text = parameter.getText (normalisedValue, 1024);
    switch (expected.kind)
    {
        case Kind::choice:
            // A text that is not among the choices gives -1, which no valid index equals.
            return (float) expected.choices.indexOf (text);
        case Kind::toggle:
            // -1 marks a text that is neither On nor Off.
            return text == "On" ? 1.0f : (text == "Off" ? 0.0f : -1.0f);
        case Kind::floating:
        case Kind::integer:
            break;
    }
    // Takes the number at the start of the text and ignores a unit after it, so "3.5 dB" reads as
    // 3.5.
    return text.getFloatValue();
}

juce::AudioBuffer<float> processInBlocks (juce::AudioPluginInstance& plugin,
                                          const juce::AudioBuffer<float>& input, int numSamples,
                                          int blockSize)
{
    // processBlock works in place, so the buffer needs room for the larger of the two channel
    // counts.
    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output (plugin.getTotalNumOutputChannels(), numSamples);
    output.clear();
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    for (int position = 0; position < numSamples; position += blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488. The
        // buffer shrinks without reallocating.
        const int n = juce::jmin (blockSize, numSamples - position);
        block.setSize (channels, n, false, false, true);
        block.clear();
        // Falls to 0 once the input has ended. With 600 input samples, the block at 512 copies 88
        // and leaves the rest silent.
        const int available = juce::jlimit (0, n, input.getNumSamples() - position);
        for (int channel = 0; channel < plugin.getTotalNumInputChannels() && available > 0; ++channel)
            block.copyFrom (channel, 0, input, juce::jmin (channel, input.getNumChannels() - 1), position,
                            available);

        midi.clear();
        plugin.processBlock (block, midi);

        for (int channel = 0; channel < output.getNumChannels(); ++channel)
            output.copyFrom (channel, position, block, channel, 0, n);
    }
    return output;
}

void processSilentBlock (juce::AudioPluginInstance& plugin, int blockSize)
{
    // With no input samples nothing is copied into the cleared block, and equal length and block
    // size make it exactly one processBlock call.
    juce::AudioBuffer<float> silence (1, 0);
    processInBlocks (plugin, silence, blockSize, blockSize);
}

void pumpMessages (int milliseconds)
{
    // Runs the dispatch loop on the calling thread, which must therefore be the message thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

} // namespace velquist::hosting
