/*
 * Checks that a processor's saved state restores what was saved, and that unusable blobs leave the
 * processor as it was. State moves through getStateInformation and setStateInformation as in a
 * host, and each test compares a snapshot of plain parameter values, mostly along with the program
 * index, against what it expects. Tests that need particular XML write it by hand and wrap it in
 * JUCE's binary form, so that it takes the same path as a real blob.
 */
#include "processor/VelquistAudioProcessor.h"
#include "support/ParameterSnapshot.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace
{
using namespace velquist;

juce::MemoryBlock saveState (VelquistAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

void restoreState (VelquistAudioProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

juce::MemoryBlock wrapXml (const juce::String& xmlText)
{
    // The text must be well-formed: parseXML returns null otherwise, and the result is
    // dereferenced below.
    const auto xml = juce::parseXML (xmlText);
    jassert (xml != nullptr);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    return blob;
}

std::unique_ptr<juce::XmlElement> unwrap (const juce::MemoryBlock& blob)
{
    // Null when the blob has no valid header or its text doesn't parse, so callers assert on the
    // result before using it.
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}
} // namespace

TEST (State, RoundTripRestoresEveryParameterAndThePresetIndex)
{
    VelquistAudioProcessor source;
    source.applyFactoryPreset (3);
    // Edited after the preset: the restore must bring back these values, not the preset's.
    const auto saved = test::setNonDefaultValues (source, 11);
    // A parameter absent from both snapshots would go unnoticed in the comparisons below, so the
    // count is pinned. A new parameter changes this number and the child count in the next test.
    ASSERT_EQ (saved.size(), 35u);
    const auto blob = saveState (source);

    VelquistAudioProcessor other;
    restoreState (other, blob);
    EXPECT_EQ (test::describeDifferences (saved, test::snapshotParameters (other)), "");
    EXPECT_EQ (other.getCurrentProgram(), 3);

    // And back into the first instance after it was changed again.
    source.applyFactoryPreset (8);
    // Preset 8 has moved the index off 3, so the 3 expected below can only come from the blob.
    test::setNonDefaultValues (source, 12);
    restoreState (source, saveState (other));
    EXPECT_EQ (test::describeDifferences (saved, test::snapshotParameters (source)), "");
    EXPECT_EQ (source.getCurrentProgram(), 3);
}

TEST (State, BlobIsTheTaggedParameterTree)
{
    VelquistAudioProcessor processor;
    processor.applyFactoryPreset (6);
    const auto xml = unwrap (saveState (processor));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VelquistState");
    // The fallback of -1 tells a missing attribute from a stored index.
    EXPECT_EQ (xml->getIntAttribute ("presetIndex", -1), 6);
    EXPECT_EQ (xml->getNumChildElements(), 35);
}

TEST (State, UnusableBlobsChangeNothing)
{
    VelquistAudioProcessor donor;
    test::setNonDefaultValues (donor, 21);
    const auto valid = saveState (donor);
    const auto* validBytes = static_cast<const char*> (valid.getData());

    std::mt19937 engine (5);
    juce::MemoryBlock randomBytes (600);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    for (size_t i = 0; i < randomBytes.getSize(); ++i)
        randomBytes[i] = (char) (engine() & 0xff);
    // Random text behind a genuine header, so that the framework's XML parser sees it.
    juce::MemoryBlock randomWithHeader (valid.getData(), 8);
    randomWithHeader.append (randomBytes.getData(), randomBytes.getSize());

    // Root and parameter id are genuine here; only the 8-byte binary header is absent.
    const char* plainXml = R"(<VelquistState><PARAM id="mix" value="3"/></VelquistState>)";

    // The truncated blobs keep the header of the full one, whose length field promises more text
    // than follows. Eight bytes are a header with no text at all, nine the shortest blob with
    // some. The closing tag has 16 characters, so dropping 20 bytes removes all of it.
    const struct
    {
        const char* name;
        juce::MemoryBlock blob;
    } cases[] = {
        { "empty", {} },
        { "8 bytes of header", juce::MemoryBlock (validBytes, 8) },
        { "header and one byte", juce::MemoryBlock (validBytes, 9) },
        { "first half", juce::MemoryBlock (validBytes, valid.getSize() / 2) },
        { "all but the closing tag", juce::MemoryBlock (validBytes, valid.getSize() - 20) },
        { "random bytes", randomBytes },
        { "random text behind a header", randomWithHeader },
        { "foreign root",
          wrapXml (R"(<OtherPlugin presetIndex="2"><PARAM id="mix" value="3"/></OtherPlugin>)") },
        { "plain XML text", juce::MemoryBlock (plainXml, std::strlen (plainXml)) },
    };

    for (const auto& c : cases)
    {
        VelquistAudioProcessor processor;
        // A nonzero index, so that a rejected blob which still reset it to 0 would be caught.
        processor.applyFactoryPreset (5);
        const auto before = test::setNonDefaultValues (processor, 22);
        restoreState (processor, c.blob);
        EXPECT_EQ (test::describeDifferences (before, test::snapshotParameters (processor)), "") << c.name;
        EXPECT_EQ (processor.getCurrentProgram(), 5) << c.name;
    }

    VelquistAudioProcessor processor;
    const auto before = test::snapshotParameters (processor);
    // A null pointer with a nonzero size: the size alone must not lead to a read.
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (test::describeDifferences (before, test::snapshotParameters (processor)), "");
}

TEST (State, MissingParametersKeepTheirValues)
{
    VelquistAudioProcessor processor;
    auto expected = test::setNonDefaultValues (processor, 31);
    // Two parameters carry values, "reverb" has none and the last id is unknown, so only "mix" and
    // "scaleType" may differ from the snapshot.
    restoreState (processor, wrapXml (R"(<VelquistState presetIndex="2">)"
                                      R"(<PARAM id="mix" value="50"/><PARAM id="scaleType" value="5"/>)"
                                      R"(<PARAM id="reverb"/><PARAM id="noSuchParameter" value="1"/>)"
                                      R"(</VelquistState>)"));
    // States hold plain values, not normalised ones: 50 in the XML is 50 in the snapshot.
    expected["mix"] = 50.0f;
    expected["scaleType"] = 5.0f;
    EXPECT_EQ (test::describeDifferences (expected, test::snapshotParameters (processor)), "");
    EXPECT_EQ (processor.getCurrentProgram(), 2);
}

TEST (State, PresetIndexOutsideTheTableBecomesTheFirstPreset)
{
    // Hosts index their program lists with getCurrentProgram: it must stay inside 0-9.
    const struct
    {
        // Out-of-range indices go to 0 and are not clamped to the nearest end: 10 gives 0, not 9.
        // The empty string leaves the attribute out.
        const char* attribute;
        int expected;
    } cases[] = {
        { R"(presetIndex="9")", 9 },     { R"(presetIndex="10")", 0 },    { R"(presetIndex="-1")", 0 },
        { R"(presetIndex="99999")", 0 }, { R"(presetIndex="seven")", 0 }, { "", 0 },
    };

    for (const auto& c : cases)
    {
        VelquistAudioProcessor processor;
        // Starting from 4, which no case expects, shows that the index was really replaced.
        processor.applyFactoryPreset (4);
        restoreState (processor, wrapXml (juce::String ("<VelquistState ") + c.attribute +
                                          R"(><PARAM id="mix" value="50"/></VelquistState>)"));
        EXPECT_EQ (processor.getCurrentProgram(), c.expected) << c.attribute;
        // A bad index must not cost the user the rest of the state.
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("mix")->load(), 50.0f) << c.attribute;
    }
}

TEST (State, RootInOtherLetterCaseIsAcceptedAndSavedCorrectly)
{
    VelquistAudioProcessor donor;
    const auto saved = test::setNonDefaultValues (donor, 41);
    auto xml = unwrap (saveState (donor));
    ASSERT_NE (xml, nullptr);
    xml->setTagName ("velquiststate");
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);

    VelquistAudioProcessor processor;
    restoreState (processor, blob);
    EXPECT_EQ (test::describeDifferences (saved, test::snapshotParameters (processor)), "");
    // The restored tree must take the canonical spelling, not the blob's, since later saves and
    // the A/B comparison use its type.
    EXPECT_EQ (processor.parameters.state.getType().toString(), "VelquistState");

    const auto resaved = unwrap (saveState (processor));
    ASSERT_NE (resaved, nullptr);
    EXPECT_EQ (resaved->getTagName(), "VelquistState");

    // A/B compares the live type with its slot's: it must still load the other slot, which
    // the restore made a copy of the restored state.
    test::setPlainValue (processor, "mix", 90.0f); // above any value setNonDefaultValues gives it
    processor.switchAbSlot();
    // With "mix" at 90 in the live state, a switch that loaded nothing would show up as a
    // difference here.
    EXPECT_EQ (test::describeDifferences (saved, test::snapshotParameters (processor)), "");
}
