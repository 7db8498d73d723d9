// The built VST3 seen from outside, as a host sees it: loaded through JUCE's VST3 hosting, with
// none of the plug-in's code linked in.

#include "support/TestSignals.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numOwnParameters = 35;
// The plug-in's latency at 48 kHz with the live mode on and off.
constexpr int liveLatencySamples = 632;
constexpr int fullLatencySamples = 1032;
constexpr int lowLatencyIndex = 21;
constexpr int bypassIndex = 22;
constexpr int initCleanTuneProgram = 9;

// Hosts store automation by position: the order is part of the plug-in's interface.
const juce::StringArray ownParameterNames{
    "Tune Mode",     "Key Root",      "Scale",         "Retune Speed",     "Correction",    "Humanize",
    "Formant Shift", "Transpose",     "Tune Mix",      "Harmony Mode",     "Harmony Level", "Harmony Width",
    "Noise Gate",    "De-Esser",      "Compress",      "Tone / Air",       "Character",     "Doubler",
    "Delay",         "Delay Sync",    "Reverb",        "Live Low Latency", "Bypass",        "Scale Note C",
    "Scale Note C#", "Scale Note D",  "Scale Note D#", "Scale Note E",     "Scale Note F",  "Scale Note F#",
    "Scale Note G",  "Scale Note G#", "Scale Note A",  "Scale Note A#",    "Scale Note B"
};

const juce::StringArray programNames{ "Pop Studio",  "Hard Tune",        "Big Chorus",      "Triad Choir",
                                      "Modern Trap", "R&B Smooth",       "Hyperpop Bright", "Deep Alter",
                                      "Radio Hook",  "Init / Clean Tune" };

/** A hosted VST3 reports latency and program changes through the message loop. */
void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

class HostedVst3 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = load (error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->enableAllBuses();
        plugin->prepareToPlay (sampleRate, blockSize);
        pumpMessages (50);
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    /** The plug-in file itself: JUCE's VST3 hosting on Windows loads the DLL inside the bundle. */
    static std::unique_ptr<juce::AudioPluginInstance> load (juce::String& loadError)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, VELQUIST_VST3_FILE);
        if (found.isEmpty())
        {
            loadError = juce::String ("no plug-in found in ") + VELQUIST_VST3_FILE;
            return nullptr;
        }
        return format.createInstanceFromDescription (*found[0], sampleRate, blockSize, loadError);
    }

    void setNormalised (int index, float normalised)
    {
        plugin->getParameters()[index]->setValueNotifyingHost (normalised);
    }

    juce::AudioBuffer<float> process (const std::vector<float>& mono)
    {
        const int total = (int) mono.size();
        juce::AudioBuffer<float> out (2, total);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += blockSize)
        {
            const int n = std::min (blockSize, total - start);
            block.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, mono.data() + start, n);
            plugin->processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, block, c, 0, n);
        }
        return out;
    }

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

/** A voice-like tone: a fundamental with falling harmonics. */
std::vector<float> harmonicTone (double frequencyHz, int numSamples)
{
    std::vector<float> out ((size_t) numSamples, 0.0f);
    for (int h = 1; h <= 8; ++h)
    {
        const auto partial =
            velquist::test::makeSine (frequencyHz * h, sampleRate, numSamples, 0.25f / (float) h);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] += partial[i];
    }
    return out;
}

} // namespace

TEST_F (HostedVst3, IdentifiesItselfWithStereoBusesAndMidiIn)
{
    const auto description = plugin->getPluginDescription();
    EXPECT_EQ (description.name, "Velquist");
    EXPECT_EQ (description.manufacturerName, "QUILLMERE");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_NEAR (plugin->getTailLengthSeconds(), 1.5, 0.01);
}

TEST_F (HostedVst3, ListsItsOwnParametersInOrderWithItsBypassAsTheHosts)
{
    // Ours first, in creation order, our "Bypass" being the host's bypass; then the wrapper's
    // program list and one hidden parameter per MIDI controller and channel (16 channels x 130
    // controllers).
    const auto& parameters = plugin->getParameters();
    constexpr int midiControllerParameters = 16 * 130;
    ASSERT_EQ (parameters.size(), numOwnParameters + 1 + midiControllerParameters);
    for (int k = 0; k < numOwnParameters; ++k)
        EXPECT_EQ (parameters[k]->getName (64), ownParameterNames[k]) << "parameter " << k;
    EXPECT_EQ (plugin->getBypassParameter(), parameters[bypassIndex]);
    EXPECT_EQ (parameters[numOwnParameters]->getName (64), "Program");
    for (int k = numOwnParameters + 1; k < parameters.size(); ++k)
        ASSERT_TRUE (parameters[k]->getName (64).startsWith ("MIDI CC ")) << parameters[k]->getName (64);
}

TEST_F (HostedVst3, OffersTheTenFactoryPresetsAsPrograms)
{
    ASSERT_EQ (plugin->getNumPrograms(), programNames.size());
    for (int k = 0; k < programNames.size(); ++k)
        EXPECT_EQ (plugin->getProgramName (k), programNames[k]);

    // "Hard Tune" sets the retune speed to 0 ms; "Init / Clean Tune" turns the reverb off.
    const auto* retune = plugin->getParameters()[3];
    const auto* reverb = plugin->getParameters()[20];
    plugin->setCurrentProgram (1);
    pumpMessages (50);
    EXPECT_EQ (plugin->getCurrentProgram(), 1);
    EXPECT_FLOAT_EQ (retune->getValue(), 0.0f) << retune->getCurrentValueAsText();
    plugin->setCurrentProgram (initCleanTuneProgram);
    pumpMessages (50);
    EXPECT_EQ (plugin->getCurrentProgram(), initCleanTuneProgram);
    EXPECT_FLOAT_EQ (reverb->getValue(), 0.0f) << reverb->getCurrentValueAsText();
}

TEST_F (HostedVst3, ReportsTheLatencyOfEachModeAsTheLiveSwitchChanges)
{
    EXPECT_EQ (plugin->getLatencySamples(), liveLatencySamples);

    const std::vector<float> silence (blockSize, 0.0f);
    for (const auto& [switchValue, expected] :
         { std::pair{ 0.0f, fullLatencySamples }, { 1.0f, liveLatencySamples } })
    {
        setNormalised (lowLatencyIndex, switchValue);
        process (silence); // the plug-in reads its parameters per block
        pumpMessages (100);
        EXPECT_EQ (plugin->getLatencySamples(), expected) << "live switch " << switchValue;
    }
}

TEST_F (HostedVst3, StateRestoresEveryParameterIntoAFreshInstance)
{
    // Values off each parameter's default and between its steps. The host keeps the value it
    // set while the plug-in snaps it to the parameter's steps, so the first restore is compared
    // by the plug-in's text, and a second round trip from the restored, snapped values by value.
    plugin->setCurrentProgram (4);
    pumpMessages (50);
    auto& parameters = plugin->getParameters();
    for (int k = 0; k < numOwnParameters; ++k)
    {
        // Towards the far end from the default, so that switches flip too, and off the steps.
        const float spread = 0.004f * (float) k;
        setNormalised (k, parameters[k]->getDefaultValue() < 0.5f ? 0.9f - spread : 0.1f + spread);
    }

    auto roundTrip = [] (juce::AudioPluginInstance& source, juce::String& failure)
    {
        juce::MemoryBlock state;
        source.getStateInformation (state);
        auto fresh = load (failure);
        if (fresh != nullptr && state.getSize() > 0)
            fresh->setStateInformation (state.getData(), (int) state.getSize());
        pumpMessages (50);
        return fresh;
    };

    juce::String loadError;
    auto restored = roundTrip (*plugin, loadError);
    ASSERT_NE (restored, nullptr) << loadError;
    auto again = roundTrip (*restored, loadError);
    ASSERT_NE (again, nullptr) << loadError;

    EXPECT_EQ (restored->getCurrentProgram(), 4);
    EXPECT_EQ (again->getCurrentProgram(), 4);
    for (int k = 0; k < numOwnParameters; ++k)
    {
        const auto* set = parameters[k];
        const auto* first = restored->getParameters()[k];
        const auto* second = again->getParameters()[k];
        EXPECT_EQ (first->getCurrentValueAsText(), set->getCurrentValueAsText()) << set->getName (64);
        EXPECT_NE (first->getValue(), first->getDefaultValue()) << set->getName (64);
        // The state is XML text: parsing it back may differ from the saved double in its last
        // digit (MinGW's parser does), far below any parameter's step.
        EXPECT_NEAR (second->getValue(), first->getValue(), 1.0e-6f) << set->getName (64);
    }
}

TEST_F (HostedVst3, BypassPassesTheInputDelayedByTheReportedLatency)
{
    setNormalised (bypassIndex, 1.0f);
    const auto noise = velquist::test::makeNoise ((int) sampleRate / 2, 0.3f, 7);
    const auto out = process (noise);

    int bestLag = -1;
    double bestScore = 0.0;
    for (int lag = 0; lag < 2 * fullLatencySamples; ++lag)
    {
        double score = 0.0;
        for (int i = 4000; i < 14000; ++i)
            score += noise[(size_t) i] * out.getSample (0, i + lag);
        if (score > bestScore)
            bestScore = score, bestLag = lag;
    }
    EXPECT_EQ (bestLag, plugin->getLatencySamples()) << "best alignment of the bypassed output";
}

TEST_F (HostedVst3, ProcessesAsTheOfflineRendererDoes)
{
    // The same voice-like tone through the hosted plug-in and through velquist-render at the
    // default settings and the same block size: the two run the same processor code.
    const auto tone = harmonicTone (264.0, (int) sampleRate * 2);
    const auto out = process (tone);
    const int length = out.getNumSamples();

    const auto folder = juce::File::createTempFile ("velquist-host-check");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto input = folder.getChildFile ("tone.wav");
    const auto rendered = folder.getChildFile ("rendered.wav");
    {
        juce::AudioBuffer<float> stereo (2, (int) tone.size());
        for (int c = 0; c < 2; ++c)
            stereo.copyFrom (c, 0, tone.data(), (int) tone.size());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (input), sampleRate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (stereo, 0, stereo.getNumSamples()));
    }
    juce::ChildProcess renderer;
    ASSERT_TRUE (
        renderer.start (juce::StringArray{ VELQUIST_RENDER_EXE, input.getFullPathName(),
                                           rendered.getFullPathName(), "--block", juce::String (blockSize),
                                           "--bits", "32", "--keep-latency", "--no-tail" },
                        juce::ChildProcess::wantStdErr));
    const auto messages = renderer.readAllProcessOutput();
    ASSERT_EQ (renderer.getExitCode(), 0u) << messages;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (rendered), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> reference (2, (int) reader->lengthInSamples);
    reader->read (&reference, 0, reference.getNumSamples(), 0, true, true);
    reader.reset();
    folder.deleteRecursively();
    ASSERT_GE (reference.getNumSamples(), length);

    double maxDifference = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            ASSERT_TRUE (std::isfinite (out.getSample (c, i))) << "channel " << c << " sample " << i;
            maxDifference = std::max (maxDifference,
                                      (double) std::abs (out.getSample (c, i) - reference.getSample (c, i)));
        }
    EXPECT_GT (velquist::test::rmsOf (out.getReadPointer (0, length / 2), length / 2), 0.02)
        << "the output is silent";
    EXPECT_LT (maxDifference, 1.0e-6) << "largest difference from the renderer's output";
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
