// The fuzz targets' seed corpus: real saved states, made here, kept in tests/fuzz/corpus and
// replayed through the same checks as the fuzzer's on every test run (so a crash input that
// is added to the corpus stays tested). VELQUIST_WRITE_FUZZ_CORPUS=1 writes the seeds anew.

#include "fuzz/StateFuzzHarness.h"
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
        velquist::test::setPlainValue (processor, "scaleType", 13.0f);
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
} // namespace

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
