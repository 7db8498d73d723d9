// The fuzz targets' seed corpus: real saved states and preset files, made here, kept in tests/fuzz/corpus and
// replayed through the same checks as the fuzzer's on every test run (so a crash input that
// is added to the corpus stays tested). VELQUIST_WRITE_FUZZ_CORPUS=1 writes the seeds anew.

#include "fuzz/AudioFileFuzzHarness.h"
#include "fuzz/PresetFileFuzzHarness.h"
#include "fuzz/StateFuzzHarness.h"
#include "support/CraftedAudioFiles.h"
#include "support/ParameterSnapshot.h"

#include <gtest/gtest.h>

using velquist::VelquistAudioProcessor;

namespace
{
const juce::File corpusFolder{ VELQUIST_FUZZ_CORPUS_DIR };

juce::MemoryBlock stateOf (VelquistAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

/** Blobs as hosts save them, with the odd shapes that older or edited states take. */
std::vector<std::pair<juce::String, juce::MemoryBlock>> makeStateSeeds()
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> seeds;
    {
        VelquistAudioProcessor processor;
        seeds.emplace_back ("default", stateOf (processor));
    }
    for (int index = 0; index < velquist::numFactoryPresets; ++index)
    {
        VelquistAudioProcessor processor;
        processor.applyFactoryPreset (index);
        seeds.emplace_back ("preset-" + juce::String (index), stateOf (processor));
    }
    {
        VelquistAudioProcessor processor;
        velquist::test::setNonDefaultValues (processor, 3);
        seeds.emplace_back ("edited", stateOf (processor));
    }
    {
        // Custom scale with the root's letter case changed and only a few parameters left,
        // as a hand-edited file would be.
        VelquistAudioProcessor processor;
        velquist::test::setPlainValue (processor, "scaleType",
                                       velquist::plainChoice (velquist::ScaleQuantizer::customScaleIndex));
        velquist::test::setPlainValue (processor, "customNote4", 1.0f);
        auto xml = processor.parameters.copyState().createXml();
        xml->setTagName ("velquiststate");
        xml->setAttribute ("presetIndex", 42);
        for (int k = xml->getNumChildElements() - 1; k >= 0; --k)
            if (k % 3 != 0)
                xml->removeChildElement (xml->getChildElement (k), true);
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        seeds.emplace_back ("trimmed-custom", blob);
    }
    return seeds;
}

/** Preset files as the editor's SAVE writes them, and a few as users edit them. */
std::vector<std::pair<juce::String, juce::String>> makePresetSeeds()
{
    std::vector<std::pair<juce::String, juce::String>> seeds;
    const auto scratch = juce::File::createTempFile (".xml");
    const auto saved = [&scratch] (VelquistAudioProcessor& processor)
    {
        velquist::saveUserPresetFile (processor.parameters, scratch);
        return scratch.loadFileAsString();
    };
    {
        VelquistAudioProcessor processor;
        seeds.emplace_back ("default", saved (processor));
    }
    for (const int index : { 2, 6, 7 })
    {
        VelquistAudioProcessor processor;
        processor.applyFactoryPreset (index);
        seeds.emplace_back ("preset-" + juce::String (index), saved (processor));
    }
    {
        VelquistAudioProcessor processor;
        velquist::test::setNonDefaultValues (processor, 5);
        seeds.emplace_back ("edited", saved (processor));
    }
    {
        // A plug-in state unwrapped to its XML text, which carries the preset index.
        VelquistAudioProcessor processor;
        processor.applyFactoryPreset (4);
        const auto blob = stateOf (processor);
        seeds.emplace_back (
            "from-state",
            juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize())->toString());
    }
    seeds.emplace_back ("hand-edited", "<velquiststate>\n  <PARAM id=\"scaleType\" value=\"13\"/>\n"
                                       "  <PARAM id=\"customNote1\" value=\"1\"/>\n"
                                       "  <PARAM id=\"retuneSpeed\" value=\"500\"/>\n"
                                       "  <PARAM id=\"unknownKnob\" value=\"3\"/>\n</velquiststate>\n");
    scratch.deleteFile();
    return seeds;
}

/** The renderer's outputs, plain files of both formats, and the headers that lie. */
std::vector<velquist::test::CraftedFile> makeAudioFileSeeds()
{
    auto seeds = velquist::test::hostileAudioFiles();
    const auto tone = velquist::test::toneSamples (2000, 48000.0, 2);
    seeds.push_back ({ "stereo.wav", velquist::test::craftedWav (tone, 48000, 2) });
    seeds.push_back ({ "stereo.aiff", velquist::test::craftedAiff (tone, 2) });
    const auto scratch = juce::File::createTempFile (".wav");
    juce::AudioBuffer<float> buffer (2, 2000);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, tone[(size_t) (2 * i + c)] / 32768.0f);
    for (const int bits : { 32, 24 })
    {
        velquist::writeWavFile (scratch, buffer, 44100.0, bits);
        juce::MemoryBlock bytes;
        scratch.loadFileAsData (bytes);
        seeds.push_back ({ "render-" + juce::String (bits) + ".wav", bytes });
    }
    scratch.deleteFile();
    return seeds;
}
} // namespace

TEST (FuzzCorpus, AudioFileSeedsAreHeadersTheRendererMeetsAndPassTheFuzzChecks)
{
    const auto seeds = makeAudioFileSeeds();
    const auto folder = corpusFolder.getChildFile ("audio-file");
    if (juce::SystemStats::getEnvironmentVariable ("VELQUIST_WRITE_FUZZ_CORPUS", {}).isNotEmpty())
    {
        ASSERT_TRUE (folder.createDirectory());
        for (const auto& seed : seeds)
            ASSERT_TRUE (
                folder.getChildFile (seed.name).replaceWithData (seed.bytes.getData(), seed.bytes.getSize()));
    }

    velquist::fuzz::AudioFileFuzzHarness harness;
    for (const auto& seed : seeds)
        EXPECT_EQ (harness.run (seed.bytes.getData(), seed.bytes.getSize()), juce::String()) << seed.name;

    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    EXPECT_GE (files.size(), (int) seeds.size()) << "the corpus in " << folder.getFullPathName();
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ (harness.run (bytes.getData(), bytes.getSize()), juce::String()) << file.getFileName();
    }
}

TEST (FuzzCorpus, PresetSeedsAreRealPresetFilesThatPassTheFuzzChecks)
{
    const auto seeds = makePresetSeeds();
    const auto folder = corpusFolder.getChildFile ("preset");
    if (juce::SystemStats::getEnvironmentVariable ("VELQUIST_WRITE_FUZZ_CORPUS", {}).isNotEmpty())
    {
        ASSERT_TRUE (folder.createDirectory());
        for (const auto& [name, text] : seeds)
            ASSERT_TRUE (folder.getChildFile (name + ".xml").replaceWithText (text, false, false, nullptr));
    }

    velquist::fuzz::PresetFileFuzzHarness harness;
    for (const auto& [name, text] : seeds)
        EXPECT_EQ (harness.run (text.toRawUTF8(), text.getNumBytesAsUTF8()), juce::String()) << name;

    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    EXPECT_GE (files.size(), (int) seeds.size()) << "the corpus in " << folder.getFullPathName();
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ (harness.run (bytes.getData(), bytes.getSize()), juce::String()) << file.getFileName();
    }
}

TEST (FuzzCorpus, StateSeedsAreRealStatesThatPassTheFuzzChecks)
{
    const auto seeds = makeStateSeeds();
    const auto folder = corpusFolder.getChildFile ("state");
    if (juce::SystemStats::getEnvironmentVariable ("VELQUIST_WRITE_FUZZ_CORPUS", {}).isNotEmpty())
    {
        ASSERT_TRUE (folder.createDirectory());
        for (const auto& [name, blob] : seeds)
            ASSERT_TRUE (
                folder.getChildFile (name + ".bin").replaceWithData (blob.getData(), blob.getSize()));
    }

    velquist::fuzz::StateFuzzHarness harness;
    for (const auto& [name, blob] : seeds)
        EXPECT_EQ (harness.run (blob.getData(), blob.getSize()), juce::String()) << name;

    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    EXPECT_GE (files.size(), (int) seeds.size()) << "the corpus in " << folder.getFullPathName();
    for (const auto& file : files)
    {
        juce::MemoryBlock blob;
        ASSERT_TRUE (file.loadFileAsData (blob));
        EXPECT_EQ (harness.run (blob.getData(), blob.getSize()), juce::String()) << file.getFileName();
    }
}
