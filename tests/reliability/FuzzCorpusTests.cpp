// The fuzz targets' seed corpus: real saved states and preset files, made here, kept in tests/fuzz/corpus and
// replayed through the same checks as the fuzzer's on every test run (so a crash input that
// is added to the corpus stays tested). VELQUIST_WRITE_FUZZ_CORPUS=1 writes the seeds anew.

#include "fuzz/AudioFileFuzzHarness.h"
#include "fuzz/PresetFileFuzzHarness.h"
#include "fuzz/StateFuzzHarness.h"
#include "support/CraftedAudioFiles.h"
#include "support/FuzzCorpus.h"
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

using velquist::test::CraftedFile;

/** Blobs as hosts save them, with the odd shapes that older or edited states take. */
std::vector<CraftedFile> makeStateSeeds()
{
    std::vector<CraftedFile> seeds;
    {
        VelquistAudioProcessor processor;
        seeds.push_back ({ "default.bin", stateOf (processor) });
    }
    for (int index = 0; index < velquist::numFactoryPresets; ++index)
    {
        VelquistAudioProcessor processor;
        processor.applyFactoryPreset (index);
        seeds.push_back ({ "preset-" + juce::String (index) + ".bin", stateOf (processor) });
    }
    {
        VelquistAudioProcessor processor;
        velquist::test::setNonDefaultValues (processor, 3);
        seeds.push_back ({ "edited.bin", stateOf (processor) });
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
        seeds.push_back ({ "trimmed-custom.bin", blob });
    }
    return seeds;
}

/** Preset files as the editor's SAVE writes them, and a few as users edit them. */
std::vector<CraftedFile> makePresetSeeds()
{
    std::vector<CraftedFile> seeds;
    const auto add = [&seeds] (const juce::String& name, const juce::String& text) {
        seeds.push_back ({ name + ".xml", juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()) });
    };
    const auto scratch = juce::File::createTempFile (".xml");
    const auto saved = [&scratch] (VelquistAudioProcessor& processor)
    {
        velquist::saveUserPresetFile (processor.parameters, scratch);
        return scratch.loadFileAsString();
    };
    {
        VelquistAudioProcessor processor;
        add ("default", saved (processor));
    }
    for (const int index : { 2, 6, 7 })
    {
        VelquistAudioProcessor processor;
        processor.applyFactoryPreset (index);
        add ("preset-" + juce::String (index), saved (processor));
    }
    {
        VelquistAudioProcessor processor;
        velquist::test::setNonDefaultValues (processor, 5);
        add ("edited", saved (processor));
    }
    {
        // A plug-in state unwrapped to its XML text, which carries the preset index.
        VelquistAudioProcessor processor;
        processor.applyFactoryPreset (4);
        const auto blob = stateOf (processor);
        add ("from-state",
             juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize())->toString());
    }
    add ("hand-edited", "<velquiststate>\n  <PARAM id=\"scaleType\" value=\"13\"/>\n"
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
    velquist::test::replayFuzzCorpus<velquist::fuzz::AudioFileFuzzHarness> (
        makeAudioFileSeeds(), corpusFolder.getChildFile ("audio-file"));
}

TEST (FuzzCorpus, PresetSeedsAreRealPresetFilesThatPassTheFuzzChecks)
{
    velquist::test::replayFuzzCorpus<velquist::fuzz::PresetFileFuzzHarness> (
        makePresetSeeds(), corpusFolder.getChildFile ("preset"));
}

TEST (FuzzCorpus, StateSeedsAreRealStatesThatPassTheFuzzChecks)
{
    velquist::test::replayFuzzCorpus<velquist::fuzz::StateFuzzHarness> (makeStateSeeds(),
                                                                        corpusFolder.getChildFile ("state"));
}
