// Velquist's plug-ins, loaded through JUCE's own plug-in hosting as a host application loads
// them, and checked for what a host and its user see: the VST3 and the LV2 bundle on Linux, the
// VST3 on Windows (cross-built and run under Wine by scripts/test-windows.sh).

#include "HostedPlugin.h"
#include "support/AllocationCounter.h"
#include "support/WavFiles.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>

namespace velquist::hosting
{
namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** How far apart two normalised values of the same setting may be: a value that went to the
    plug-in and back carries float rounding, nothing more. */
constexpr float sameNormalisedValue = 1.0e-5f;

juce::String describe (const ExpectedParameter& expected, Format format)
{
    return formatName (format) + " parameter \"" + expected.name + "\" (" + expected.id + ")";
}

/** The id by which a host and its sessions know a parameter (for VST3 its number). */
juce::String hostParameterId (const juce::AudioProcessorParameter& parameter)
{
    const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter);
    return hosted != nullptr ? hosted->getParameterID() : juce::String();
}

/** The choice labels of one parameter's scale points in the bundle's dsp.ttl, with their values. */
std::vector<std::pair<juce::String, float>> lv2ScalePoints (const juce::String& parameterId)
{
    const auto ttl = bundleFor (Format::lv2).getChildFile ("dsp.ttl").loadFileAsString();
    const auto block = ttl.fromFirstOccurrenceOf ("plug:" + parameterId + "\n", false, false)
                           .upToFirstOccurrenceOf ("] .", false, false);

    std::vector<std::pair<juce::String, float>> points;
    auto rest = block;
    while (rest.contains ("rdfs:label \""))
    {
        rest = rest.fromFirstOccurrenceOf ("rdfs:label \"", false, false);
        const auto label = rest.upToFirstOccurrenceOf ("\"", false, false);
        rest = rest.fromFirstOccurrenceOf ("rdf:value ", false, false);
        points.emplace_back (label, rest.upToFirstOccurrenceOf (" ", false, false).getFloatValue());
    }
    return points;
}

class HostedVelquist : public testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = host.load (GetParam(), sampleRate, blockSize, error);
        ASSERT_NE (plugin, nullptr) << formatName (GetParam()) << ": " << error;
        parameters = mapParameters (*plugin, GetParam());
        ASSERT_TRUE (parameters.problems.isEmpty()) << parameters.problems.joinIntoString ("; ");
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
    }

    Format format() const { return GetParam(); }

    void prepare()
    {
        plugin->setNonRealtime (true);
        plugin->prepareToPlay (sampleRate, blockSize);
    }

    /** Gives the plug-in a block to take in what the host changed and to report back, and runs
        the message loop; goes on with both, as a host does, until done() holds (at most two
        seconds). A change that reached the plug-in on its audio thread is reported from its
        message thread, and an LV2 host reads it at the block after that. */
    void settle (const std::function<bool()>& done = nullptr)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 2000;
        do
        {
            processSilentBlock (*plugin, blockSize);
            pumpMessages (5);
        } while (done != nullptr && !done() && juce::Time::getMillisecondCounter() < deadline);
    }

    void settleLatency (int expected)
    {
        settle ([&] { return plugin->getLatencySamples() == expected; });
    }

    juce::AudioProcessorParameter& ours (const juce::String& id)
    {
        return *parameters.ours[test::indexOfParameter (id)];
    }

    std::vector<float> normalisedValues() const
    {
        std::vector<float> values;
        for (auto* parameter : parameters.ours)
            values.push_back (parameter->getValue());
        return values;
    }

    PluginHost host;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    ParameterMap parameters;
};

TEST_P (HostedVelquist, IdentifiesItselfAsVelquistWithStereoAudioAndMidiIn)
{
    EXPECT_EQ (plugin->getName(), pluginName);
    EXPECT_EQ (plugin->getPluginDescription().manufacturerName, "QUILLMERE");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (plugin->getPluginDescription().isInstrument);
    EXPECT_EQ (plugin->getPluginDescription().pluginFormatName, formatName (format()));

    // An LV2 description carries no version, and JUCE's LV2 host does not ask for the tail.
    if (format() == Format::vst3)
    {
        EXPECT_EQ (plugin->getPluginDescription().version, "1.0.0");
        EXPECT_NEAR (plugin->getTailLengthSeconds(), 1.5, 0.01);
    }
}

TEST_P (HostedVelquist, ShowsEveryParameterWithItsNameAndDefault)
{
    const auto& expected = expectedParameters();
    for (size_t k = 0; k < expected.size(); ++k)
    {
        const auto& e = expected[k];
        const auto& parameter = *parameters.ours[k];
        const auto what = describe (e, format());

        EXPECT_EQ (parameter.getName (1024), e.name) << what;
        EXPECT_NEAR (parameter.getValue(), parameter.getDefaultValue(), sameNormalisedValue)
            << what << " does not start at its default";

        // A VST3 host reads the text, which floats show to one decimal place.
        const float tolerance = format() == Format::vst3 && e.kind == Kind::floating ? 0.05f : 1.0e-3f;
        EXPECT_NEAR (plainValueOf (e, parameter, parameter.getDefaultValue(), format()), e.defaultValue,
                     tolerance)
            << what << " shows \"" << parameter.getText (parameter.getDefaultValue(), 1024)
            << "\" as default";

        // VST3 hosts automate along the plug-in's own curve; LV2 describes only a plain range,
        // which hosts map linearly, so the retune speed's skew does not reach an LV2 host.
        EXPECT_NEAR (parameter.getDefaultValue(), hostNormalised (e, e.defaultValue, format()), 1.0e-4f)
            << what;

        if (e.kind == Kind::choice || e.kind == Kind::toggle)
        {
            const int steps = e.kind == Kind::choice ? e.choices.size() : 2;
            EXPECT_EQ (parameter.getNumSteps(), steps) << what;
        }
    }
}

TEST_P (HostedVelquist, ListsItsParametersInTheFormatsOrderWithOneBypass)
{
    const auto& all = plugin->getParameters();
    auto* hostBypass = plugin->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr) << "a host needs a bypass it can drive";

    if (format() == Format::vst3)
    {
        // Ours first, in creation order (mapParameters matched them by position and the names
        // above agree), the "Bypass" among them marked as the host's bypass; then the wrapper's
        // program list once there are two programs or more, and one hidden parameter per MIDI
        // controller and channel (16 x 130). Sessions find parameters by these ids: ours are
        // the wrapper's hashes of our ids, the program list and controllers have fixed ones.
        EXPECT_EQ (hostBypass, &ours ("bypass"));
        const auto& expected = expectedParameters();
        for (size_t k = 0; k < expected.size(); ++k)
        {
            const auto hash = (juce::uint32) expected[k].id.hashCode() & 0x7fffffffu;
            EXPECT_EQ (hostParameterId (*parameters.ours[k]), juce::String (hash)) << expected[k].id;
        }
        int midiControllers = 0;
        for (auto* extra : parameters.extras)
        {
            const auto name = extra->getName (1024);
            const auto id = hostParameterId (*extra);
            if (name.startsWith ("MIDI CC "))
                ++midiControllers;
            else if (name == "Program" && plugin->getNumPrograms() > 1)
                EXPECT_EQ (id, juce::String (0x70727374u)) << "the program list's id, 'prst'";
            else
                ADD_FAILURE() << "unexpected VST3 parameter \"" << name << "\" (id " << id << ")";
        }
        EXPECT_EQ (midiControllers, 16 * 130);
        return;
    }

    // lilv hands a host the lv2:Parameters in no defined order, so JUCE's LV2 host sorts them by
    // URI: hosts see them alphabetically by id, after the wrapper's "enabled" port.
    ASSERT_EQ (parameters.extras.size(), 1u);
    EXPECT_EQ (parameters.extras[0], hostBypass);
    EXPECT_EQ (all.indexOf (hostBypass), 0);

    juce::StringArray hostOrder;
    for (auto* parameter : all)
        if (parameter != hostBypass)
            hostOrder.add (lv2ParameterId (*parameter));
    auto sortedIds = hostOrder;
    std::sort (sortedIds.begin(), sortedIds.end(),
               [] (const juce::String& a, const juce::String& b) { return a.compare (b) < 0; });
    EXPECT_EQ (hostOrder, sortedIds);
    EXPECT_EQ (hostOrder.size(), (int) expectedParameters().size());
}

TEST_P (HostedVelquist, ChoiceParametersShowTheirChoices)
{
    if (format() == Format::lv2)
    {
        const auto points = lv2ScalePoints ("scaleType");
        if (!points.empty() && points.back().second <= 1.0f)
            GTEST_SKIP()
                << "JUCE 7.0.5's LV2 wrapper writes choice scale points in normalised units (0 to 1) "
                   "into dsp.ttl while the parameter's range is the choice index (0 to N-1), so LV2 "
                   "hosts label and select the wrong choices (\"Scale\" Minor reads as \""
                << ours ("scaleType").getCurrentValueAsText() << "\")";
    }

    for (const auto& e : expectedParameters())
    {
        if (e.kind != Kind::choice)
            continue;
        auto& parameter = ours (e.id);
        for (int index = 0; index < e.choices.size(); ++index)
        {
            const auto normalised = (float) index / (float) (e.choices.size() - 1);
            EXPECT_EQ (parameter.getText (normalised, 1024), e.choices[index]) << describe (e, format());
            EXPECT_NEAR (parameter.getValueForText (e.choices[index]), normalised, sameNormalisedValue)
                << describe (e, format());
        }
    }
}

TEST_P (HostedVelquist, OffersTheTenFactoryPresetsAsPrograms)
{
    juce::StringArray names;
    for (int k = 0; k < plugin->getNumPrograms(); ++k)
        names.add (plugin->getProgramName (k));
    const int clean = names.indexOf ("Init / Clean Tune");

    // A VST3 host lists the programs in the plug-in's order. JUCE's LV2 host lists the bundle's
    // presets in the order lilv finds them, which is not the program order and changes from one
    // run to the next, so only the set of names can be checked there.
    auto listed = names;
    auto wanted = expectedProgramNames();
    if (format() == Format::lv2)
    {
        listed.sort (false);
        wanted.sort (false);
    }
    EXPECT_EQ (listed, wanted) << formatName (format()) << " lists " << names.joinIntoString (", ");

    // Choosing "Init / Clean Tune" from the host applies it to the plug-in.
    ASSERT_GE (clean, 0);
    prepare();
    settle();
    plugin->setCurrentProgram (clean);
    settle();
    EXPECT_EQ (plugin->getProgramName (plugin->getCurrentProgram()), "Init / Clean Tune");

    // A JUCE plug-in on Linux, with no editor open, changes parameters off its message thread,
    // and JUCE's VST3 host passes such changes on to the edit controller but not to its own
    // parameter view; reading the plug-in's state back shows what the plug-in holds.
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    settle ([&] { return ours ("reverb").getValue() == 0.0f; });
    EXPECT_NEAR (ours ("reverb").getValue(), 0.0f, sameNormalisedValue) << formatName (format());
    EXPECT_NEAR (plainValueOf (test::expectedParameter ("gateDb"), ours ("gateDb"),
                               ours ("gateDb").getValue(), format()),
                 -60.0f, 0.05f)
        << formatName (format()) << " \"Noise Gate\"";
    EXPECT_NEAR (ours ("harmonyWidth").getValue(), 0.8f, sameNormalisedValue)
        << formatName (format()) << ": \"Init / Clean Tune\" keeps the width at 80 %";
}

TEST_P (HostedVelquist, ReportsItsLatencyAndFollowsLiveLowLatency)
{
    // Neither host knows the latency straight after prepareToPlay: the LV2 plug-in writes it to
    // its latency port while it runs, and JUCE's VST3 host asks before the wrapper has prepared
    // the plug-in, then learns the figure through the message loop.
    prepare();
    settleLatency (liveLatencySamples);
    EXPECT_EQ (plugin->getLatencySamples(), liveLatencySamples) << formatName (format());

    auto& live = ours ("lowLatency");
    live.setValueNotifyingHost (0.0f);
    settleLatency (studioLatencySamples);
    EXPECT_EQ (plugin->getLatencySamples(), studioLatencySamples)
        << formatName (format()) << ", \"Live Low Latency\" off";

    live.setValueNotifyingHost (1.0f);
    settleLatency (liveLatencySamples);
    EXPECT_EQ (plugin->getLatencySamples(), liveLatencySamples)
        << formatName (format()) << ", \"Live Low Latency\" on again";
}

TEST_P (HostedVelquist, HostBypassSoundsLikeItsOwnBypassOnBothEdges)
{
    // A second instance is bypassed through its own "Bypass" at the same blocks, as the
    // reference. Both play a tone up to the bypass, so that audio left over from before it
    // would show when the host lets go, then silence with impulses at sample 100 of the first
    // bypassed block and of the one whose impulse is the last to come out before the release.
    // "Init / Clean Tune" keeps the effects out of the way: with them the active path adds
    // echoes and the saturation's oversampling delay to an impulse. Both latency modes.
    prepare();
    for (int k = 0; k < plugin->getNumPrograms(); ++k)
        if (plugin->getProgramName (k) == "Init / Clean Tune")
            plugin->setCurrentProgram (k);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (const int wanted : { liveLatencySamples, studioLatencySamples })
    {
        // Both instances start from the same state, in the mode, before they are prepared: a
        // switch of mode restarts the shifter at a block that each instance's own message
        // thread picks, which would set the two apart.
        ours ("lowLatency").setValueNotifyingHost (wanted == liveLatencySamples ? 1.0f : 0.0f);
        settleLatency (wanted);
        juce::MemoryBlock start;
        plugin->getStateInformation (start);

        std::unique_ptr<juce::AudioPluginInstance> instances[2];
        ParameterMap maps[2];
        for (int k = 0; k < 2; ++k)
        {
            juce::String error;
            instances[k] = host.load (format(), sampleRate, blockSize, error);
            ASSERT_NE (instances[k], nullptr) << error;
            maps[k] = mapParameters (*instances[k], format());
            ASSERT_TRUE (maps[k].problems.isEmpty());
            instances[k]->setStateInformation (start.getData(), (int) start.getSize());
            instances[k]->setNonRealtime (true);
            instances[k]->prepareToPlay (sampleRate, blockSize);
        }
        auto* hostBypassed = instances[0].get();
        auto* reference = instances[1].get();
        auto* hostBypass = hostBypassed->getBypassParameter();
        ASSERT_NE (hostBypass, nullptr);
        auto& referenceBypass = *maps[1].ours[test::indexOfParameter ("bypass")];

        for (int b = 0; b < 40 && (hostBypassed->getLatencySamples() != wanted ||
                                   reference->getLatencySamples() != wanted);
             ++b)
        {
            for (auto* instance : { hostBypassed, reference })
            {
                block.clear();
                instance->processBlock (block, midi);
            }
            pumpMessages (5);
        }
        const int latency = hostBypassed->getLatencySamples();
        ASSERT_EQ (latency, wanted);
        ASSERT_EQ (reference->getLatencySamples(), wanted);

        constexpr int impulseOffset = 100;
        constexpr int firstBypassed = 10, firstReleased = 20, numBlocks = 24;
        const int lastSeenInBypass = firstReleased - 1 - (impulseOffset + latency) / blockSize;
        const int impulseBlocks[] = { firstBypassed, lastSeenInBypass };
        constexpr float impulseLevel = 0.9f;
        juce::AudioBuffer<float> input (2, numBlocks * blockSize);
        input.clear();
        for (int i = 0; i < firstBypassed * blockSize; ++i)
            for (int channel = 0; channel < 2; ++channel)
                input.setSample (
                    channel, i,
                    0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / sampleRate));
        for (const int b : impulseBlocks)
            for (int channel = 0; channel < 2; ++channel)
                input.setSample (channel, b * blockSize + impulseOffset, impulseLevel);

        juce::AudioBuffer<float> hosted (2, numBlocks * blockSize), own (2, numBlocks * blockSize);
        for (int b = 0; b < numBlocks; ++b)
        {
            if (b == firstBypassed || b == firstReleased)
            {
                const float on = b == firstBypassed ? 1.0f : 0.0f;
                hostBypass->setValueNotifyingHost (on);
                referenceBypass.setValueNotifyingHost (on);
            }
            for (auto [instance, output] :
                 { std::pair{ hostBypassed, &hosted }, std::pair{ reference, &own } })
            {
                for (int channel = 0; channel < 2; ++channel)
                    block.copyFrom (channel, 0, input, channel, b * blockSize, blockSize);
                midi.clear();
                instance->processBlock (block, midi);
                for (int channel = 0; channel < 2; ++channel)
                    output->copyFrom (channel, b * blockSize, block, channel, 0, blockSize);
            }
            pumpMessages (1);
        }

        const auto what =
            formatName (format()) + " under the host's bypass, latency " + juce::String (latency);
        for (const int b : impulseBlocks)
        {
            // Where the impulse comes out: the loudest sample from its own position to well past
            // the latency.
            const int sent = b * blockSize + impulseOffset;
            int loudest = sent;
            for (int i = sent; i < sent + latency + 200; ++i)
                if (std::abs (hosted.getSample (0, i)) > std::abs (hosted.getSample (0, loudest)))
                    loudest = i;
            EXPECT_EQ (loudest - sent, latency)
                << what << ": the impulse at sample " << impulseOffset << " of block " << b
                << " comes out at " << impulseOffset + loudest - sent;
            EXPECT_GT (std::abs (hosted.getSample (0, sent + latency)), 0.8f) << what << ", block " << b;
        }

        // Nothing from before the bypass plays again when the host lets go: the blocks after the
        // release carry only silence, as the input did in the latency before.
        const int released = firstReleased * blockSize;
        const auto leftOver = hosted.getMagnitude (0, released, latency);
        EXPECT_LT (leftOver, 0.01f) << what << ": audio from before the bypass after the release";

        // From the first bypassed sample on, the output is what its own bypass gives. (Before,
        // the corrected voice may differ: a restored mode reaches an LV2 plug-in on its audio
        // thread, and each instance restarts its shifter at a block of its own choosing.)
        float worst = 0.0f;
        int worstSample = 0;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = firstBypassed * blockSize; i < hosted.getNumSamples(); ++i)
            {
                const auto difference = std::abs (hosted.getSample (channel, i) - own.getSample (channel, i));
                if (difference > worst)
                {
                    worst = difference;
                    worstSample = i;
                }
            }
        EXPECT_LE (worst, 1.0e-6f) << what << " differs from its own bypass by " << worst << " at sample "
                                   << worstSample << " (block " << worstSample / blockSize << ")";

        for (auto& instance : instances)
            instance->releaseResources();
    }
}

TEST_P (HostedVelquist, LoadsSessionsSavedWhileTheWrapperKeptABypassOfItsOwn)
{
    if (format() == Format::lv2)
        GTEST_SKIP() << "the LV2 state holds the plug-in's own state only";

    // Before Velquist's "Bypass" became the host's, JUCE's VST3 wrapper kept a bypass of its
    // own and saved it behind the plug-in's state: the plug-in's bytes, a zero, the wrapper's
    // value tree, its size, then the marker "JUCEPrivateData". Such a session must load.
    prepare();
    settle();
    ours ("rootNote")
        .setValueNotifyingHost (hostNormalised (test::expectedParameter ("rootNote"), 2.0f, format()));
    ours ("lowLatency").setValueNotifyingHost (0.0f);
    settleLatency (studioLatencySamples);
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    auto* component = xml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (component->getAllSubText()));

    const juce::String marker ("JUCEPrivateData");
    const auto markerBytes = marker.getNumBytesAsUTF8();
    ASSERT_GT (state.getSize(), 16 + markerBytes);
    const auto* bytes = static_cast<const char*> (state.getData());
    ASSERT_EQ (juce::String::fromUTF8 (bytes + state.getSize() - markerBytes, (int) markerBytes), marker);
    juce::int64 privateSize = 0;
    std::memcpy (&privateSize, bytes + state.getSize() - markerBytes - 8, 8);
    EXPECT_EQ (privateSize, 0) << "the wrapper keeps nothing of its own now";
    const auto ownBytes = state.getSize() - markerBytes - 16 - (size_t) privateSize;

    juce::MemoryOutputStream old;
    old.write (bytes, ownBytes);
    old.writeInt64 (0);
    juce::ValueTree wrapperState (marker);
    wrapperState.setProperty ("Bypass", true, nullptr);
    juce::MemoryOutputStream wrapperBytes;
    wrapperState.writeToStream (wrapperBytes);
    old.write (wrapperBytes.getData(), wrapperBytes.getDataSize());
    old.writeInt64 ((juce::int64) wrapperBytes.getDataSize());
    old << marker;
    component->deleteAllTextElements();
    component->addTextElement (old.getMemoryBlock().toBase64Encoding());
    juce::MemoryBlock oldSession;
    juce::AudioProcessor::copyXmlToBinary (*xml, oldSession);

    juce::String error;
    auto reopened = host.load (format(), sampleRate, blockSize, error);
    ASSERT_NE (reopened, nullptr) << error;
    reopened->setNonRealtime (true);
    reopened->prepareToPlay (sampleRate, blockSize);
    reopened->setStateInformation (oldSession.getData(), (int) oldSession.getSize());
    for (int b = 0; b < 100 && reopened->getLatencySamples() != studioLatencySamples; ++b)
    {
        processSilentBlock (*reopened, blockSize);
        pumpMessages (5);
    }
    EXPECT_EQ (reopened->getLatencySamples(), studioLatencySamples)
        << "the saved \"Live Low Latency\" is off";
    // The key saved in the old session, D, comes back.
    juce::MemoryBlock resaved;
    reopened->getStateInformation (resaved);
    const auto resavedXml =
        juce::AudioProcessor::getXmlFromBinary (resaved.getData(), (int) resaved.getSize());
    ASSERT_NE (resavedXml, nullptr);
    juce::MemoryBlock resavedState;
    ASSERT_TRUE (
        resavedState.fromBase64Encoding (resavedXml->getChildByName ("IComponent")->getAllSubText()));
    const auto ownState =
        juce::AudioProcessor::getXmlFromBinary (resavedState.getData(), (int) resavedState.getSize());
    ASSERT_NE (ownState, nullptr);
    const auto* key = ownState->getChildByAttribute ("id", "rootNote");
    ASSERT_NE (key, nullptr);
    EXPECT_EQ (key->getDoubleAttribute ("value", -1.0), 2.0);
    reopened->releaseResources();
}

TEST_P (HostedVelquist, AllocatesNothingOnTheAudioThreadWhileTheHostChangesLiveProgramsAndState)
{
#if JUCE_WINDOWS
    GTEST_SKIP() << "a Windows plug-in allocates through its own DLL's runtime, which this "
                    "program's counter does not see";
#endif
    prepare();
    settleLatency (liveLatencySamples);

    const auto programNamed = [this] (const juce::String& name)
    {
        for (int k = 0; k < plugin->getNumPrograms(); ++k)
            if (plugin->getProgramName (k) == name)
                return k;
        return -1;
    };
    // The effects chain's tone filter redesign is the one allocation allowed on the audio
    // thread: the two presets counted below share a tone of 10 %, so the tone stays put.
    const int smooth = programNamed ("R&B Smooth"), radio = programNamed ("Radio Hook");
    ASSERT_GE (smooth, 0);
    ASSERT_GE (radio, 0);
    plugin->setCurrentProgram (smooth);
    settle();
    for (int k = 0; k < 8; ++k)
        settle();

    auto& live = ours ("lowLatency");
    juce::MemoryBlock liveState;
    plugin->getStateInformation (liveState);

    const struct
    {
        const char* what;
        std::function<void()> change;
        int latency;
    } steps[] = {
        { "nothing changed", [] {}, liveLatencySamples },
        { "\"Live Low Latency\" off", [&] { live.setValueNotifyingHost (0.0f); }, studioLatencySamples },
        { "\"Live Low Latency\" on", [&] { live.setValueNotifyingHost (1.0f); }, liveLatencySamples },
        { "\"Live Low Latency\" off again", [&] { live.setValueNotifyingHost (0.0f); },
          studioLatencySamples },
        { "a program change", [&] { plugin->setCurrentProgram (radio); }, studioLatencySamples },
        { "a state restore",
          [&] { plugin->setStateInformation (liveState.getData(), (int) liveState.getSize()); },
          liveLatencySamples },
    };

    // The blocks run on this thread, which stands for the host's audio thread; the message
    // loop runs between them as it does beside a real one. JUCE's VST3 wrapper allocates a
    // fixed number of times in each block of its own (it copies its channel mapping), so the
    // quiet blocks of the first step give the count that every block must keep to.
    juce::AudioBuffer<float> block (
        juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    std::optional<std::size_t> wrapperAllocationsPerBlock;
    std::size_t extraAllocations = 0;
    int totalBlocks = 0;
    for (const auto& step : steps)
    {
        step.change();
        std::size_t extra = 0;
        int blocks = 0;
        for (; blocks < 40 || (plugin->getLatencySamples() != step.latency && blocks < 400); ++blocks)
        {
            block.clear();
            midi.clear();
            std::size_t allocations = 0;
            {
                test::ScopedAllocationCounter counter;
                plugin->processBlock (block, midi);
                allocations = counter.getCount();
            }
            pumpMessages (1);

            if (!wrapperAllocationsPerBlock.has_value())
                wrapperAllocationsPerBlock = allocations;
            ASSERT_GE (allocations, *wrapperAllocationsPerBlock)
                << formatName (format()) << ": the wrapper's own count changed";
            extra += allocations - *wrapperAllocationsPerBlock;
        }
        EXPECT_EQ (extra, 0u) << formatName (format()) << ", " << step.what << ": allocations beyond the "
                              << *wrapperAllocationsPerBlock << " per block of the wrapper, in " << blocks
                              << " blocks";
        EXPECT_EQ (plugin->getLatencySamples(), step.latency) << formatName (format()) << ", " << step.what;
        extraAllocations += extra;
        totalBlocks += blocks;
    }
    std::cout << formatName (format()) << ": " << extraAllocations << " allocations in " << totalBlocks
              << " blocks beyond the wrapper's " << *wrapperAllocationsPerBlock << " per block\n";
}

TEST_P (HostedVelquist, StateRoundTripBringsBackEveryParameter)
{
    prepare();
    settle();
    const auto defaults = normalisedValues();
    juce::MemoryBlock defaultState;
    plugin->getStateInformation (defaultState);

    // Every parameter moves: switches flip, choices step on, the rest go elsewhere in range and
    // off their grid. The plug-in snaps those to its interval while the host keeps showing what
    // it sent, so the saved state holds the snapped values.
    const auto& expected = expectedParameters();
    std::vector<float> snapped;
    for (size_t k = 0; k < expected.size(); ++k)
    {
        const auto& e = expected[k];
        const int steps = e.kind == Kind::choice ? e.choices.size() : (e.kind == Kind::toggle ? 2 : 0);
        float moved = std::fmod (defaults[k] + 0.37f, 1.0f);
        if (steps > 0)
            moved = (float) ((juce::roundToInt (defaults[k] * (float) (steps - 1)) + 1) % steps) /
                    (float) (steps - 1);
        parameters.ours[k]->setValueNotifyingHost (moved);
        snapped.push_back (hostNormalised (e, e.snap (hostPlain (e, moved, format())), format()));
        ASSERT_GT (std::abs (snapped.back() - defaults[k]), 0.01f)
            << describe (e, format()) << " does not move";
    }
    settle();
    juce::MemoryBlock changedState;
    plugin->getStateInformation (changedState);

    // An LV2 host learns restored values only from the plug-in's next block, which reports them
    // on its output port; a VST3 host reads them from the edit controller at once.
    plugin->setStateInformation (defaultState.getData(), (int) defaultState.getSize());
    settleLatency (liveLatencySamples);
    auto restored = normalisedValues();
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR (restored[k], defaults[k], sameNormalisedValue) << describe (expected[k], format());

    plugin->setStateInformation (changedState.getData(), (int) changedState.getSize());
    settleLatency (studioLatencySamples);
    restored = normalisedValues();
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR (restored[k], snapped[k], sameNormalisedValue)
            << describe (expected[k], format()) << ": restored "
            << hostPlain (expected[k], restored[k], format()) << ", saved after setting "
            << hostPlain (expected[k], snapped[k], format());
    EXPECT_EQ (plugin->getLatencySamples(), studioLatencySamples)
        << "the restored \"Live Low Latency\" is off";
}

/** The demo vocal and its render by the in-process processor (the renderer), made once. */
struct DemoRender
{
    juce::AudioBuffer<float> input, rendered;
    double inputRate = 0.0, renderRate = 0.0;
    juce::String error;

    static const DemoRender& get()
    {
        static const DemoRender demo;
        return demo;
    }

private:
    DemoRender()
    {
        const auto folder = juce::File::createTempFile ("velquist-host-demo");
        folder.createDirectory();
        const auto inputFile = folder.getChildFile ("demo-input.wav");
        const auto renderFile = folder.getChildFile ("render.wav");

        if (run ({ VELQUIST_RENDER_EXE, "--demo", folder.getFullPathName(), "--quiet" }) &&
            run ({ VELQUIST_RENDER_EXE, inputFile.getFullPathName(), renderFile.getFullPathName(),
                   "--keep-latency", "--no-tail", "--block", juce::String (blockSize), "--quiet" }))
        {
            input = test::readWav (inputFile, inputRate);
            rendered = test::readWav (renderFile, renderRate);
            if (input.getNumSamples() == 0 || rendered.getNumSamples() == 0)
                error = "cannot read the renderer's files in " + folder.getFullPathName();
        }
        folder.deleteRecursively();
    }

    bool run (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        if (!process.start (command))
            error = "cannot start " + command[0];
        else if (!process.waitForProcessToFinish (120000))
            error = command.joinIntoString (" ") + " did not finish";
        else if (process.getExitCode() != 0)
            error = command.joinIntoString (" ") + " failed: " + process.readAllProcessOutput();
        return error.isEmpty();
    }
};

TEST_P (HostedVelquist, ProcessesTheDemoVocalLikeTheInProcessRenderer)
{
    const auto& demo = DemoRender::get();
    ASSERT_TRUE (demo.error.isEmpty()) << demo.error;
    ASSERT_EQ (demo.inputRate, sampleRate);
    ASSERT_EQ (demo.renderRate, sampleRate);
    ASSERT_EQ (demo.rendered.getNumChannels(), 2);

    prepare();
    const auto hosted = processInBlocks (*plugin, demo.input, demo.rendered.getNumSamples(), blockSize);

    float worst = 0.0f;
    int worstChannel = 0, worstSample = 0;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < hosted.getNumSamples(); ++i)
        {
            const auto difference =
                std::abs (hosted.getSample (channel, i) - demo.rendered.getSample (channel, i));
            if (difference > worst)
            {
                worst = difference;
                worstChannel = channel;
                worstSample = i;
            }
        }

    EXPECT_LE (worst, 1.0e-6f) << formatName (format()) << " output differs from the renderer's by " << worst
                               << " at sample " << worstSample << " of channel " << worstChannel
                               << " (hosted " << hosted.getSample (worstChannel, worstSample) << ", rendered "
                               << demo.rendered.getSample (worstChannel, worstSample) << ")";
    EXPECT_GT (demo.rendered.getRMSLevel (0, 0, demo.rendered.getNumSamples()), 0.01f)
        << "the render should carry the voice";
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedVelquist, testing::ValuesIn (builtFormats()),
                          [] (const testing::TestParamInfo<Format>& param)
                          { return formatName (param.param).toStdString(); });

} // namespace
} // namespace velquist::hosting
