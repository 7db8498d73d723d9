/*
 * Saves, loads and compares user presets as real XML files in a temporary folder, covering file
 * naming, the exact bytes written, tolerance of edited files and rejection of files that are not
 * presets. A first fixture calls the save and load functions directly on a processor's parameters;
 * a second one derived from it adds an editor and drives the same operations together with the
 * messages shown to the user. Loading reports through a string that is empty on success and
 * otherwise holds the reason. Tests usually compare the plain parameter values before and after,
 * or load a saved file into a second processor.
 */
#include "processor/ParameterIds.h"
#include "processor/StateLoader.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/EditorInspector.h"
#include "support/ParameterSnapshot.h"
#include "ui/UserPresetFiles.h"

#include <gtest/gtest.h>

namespace velquist
{
namespace
{
namespace id = ParameterIds;

/** Every parameter's plain value, in parameter order. */
std::vector<float> plainValues (VelquistAudioProcessor& processor)
{
    // Parameters that are not ranged have no plain value to convert and are skipped. The order is
    // the same for each processor instance, so two of these vectors can be compared element by
    // element.
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values.push_back (ranged->convertFrom0to1 (ranged->getValue()));
    return values;
}

/** The "id" attributes of the file's PARAM entries, in file order. */
juce::StringArray parameterEntries (const juce::XmlElement& root)
{
    juce::StringArray ids;
    for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        ids.add (child->getStringAttribute ("id"));
    return ids;
}

// Written out by hand, and not read from the processor, so that the list is an independent check
// on what a saved file contains. There are 23 named identifiers plus the custom note switches. A
// new parameter has to be added here and in the expected document below.
juce::StringArray allParameterIds()
{
    juce::StringArray ids{ id::tuneMode,  id::rootNote,    id::scaleType,    id::retuneSpeed,
                           id::amount,    id::humanize,    id::formant,      id::transpose,
                           id::mix,       id::harmonyMode, id::harmonyLevel, id::harmonyWidth,
                           id::gateDb,    id::deEsser,     id::compress,     id::tone,
                           id::character, id::doubler,     id::delay,        id::delayDiv,
                           id::reverb,    id::lowLatency,  id::bypass };
    for (int k = 0; k < id::numCustomNotes; ++k)
        ids.add (id::customNote (k));
    return ids;
}

// Each test gets its own folder and a processor with default settings. Files go into that folder
// and not into the user's real preset folder.
class UserPresetFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name; the folder comes into being on the next line.
        // The assertion sits in SetUp and not in the constructor because a fatal failure here
        // keeps the test body from running.
        folder = juce::File::createTempFile ("velquist-presets");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override
    {
        // Write permission is restored through the whole tree first, because read-only entries
        // could block the deletion and leave the folder behind.
        folder.setReadOnly (false, true);
        folder.deleteRecursively();
    }

    // Replaces a file of the same name. The expectation is non-fatal because fatal gtest
    // assertions cannot be used in a function that returns a value.
    juce::File writeFile (const juce::String& name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    /** What the editor does with the name that the save dialog returns. */
    juce::File saveAsChosen (const juce::String& chosenName)
    {
        // The extension is settled before the save, so the returned file can have a different name
        // from the chosen one. Callers must use the returned file.
        const auto file = withPresetExtension (folder.getChildFile (chosenName));
        EXPECT_TRUE (saveUserPresetFile (processor.parameters, file)) << file.getFullPathName();
        return file;
    }

    juce::File folder;
    VelquistAudioProcessor processor;
};

TEST_F (UserPresetFiles, TheFolderIsUnderTheApplicationDataFolder)
{
    const auto expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("QUILLMERE")
                              .getChildFile ("Velquist")
                              .getChildFile ("Presets");
    EXPECT_EQ (userPresetFolder(), expected);
}

TEST_F (UserPresetFiles, SavingGivesTheNameTheXmlExtension)
{
    struct Case
    {
        const char* chosen;
        const char* written;
    };
    // A missing extension is added, an existing xml extension keeps its letter case, and any other
    // extension is replaced. Only the part after the last dot counts, so "Lead.v2.json" keeps its
    // ".v2".
    for (const auto& c : { Case{ "Lead Vocal", "Lead Vocal.xml" }, Case{ "Lead.xml", "Lead.xml" },
                           Case{ "Lead.XML", "Lead.XML" }, Case{ "Lead.Xml", "Lead.Xml" },
                           Case{ "Lead.txt", "Lead.xml" }, Case{ "Lead.v2.json", "Lead.v2.xml" } })
    {
        const auto file = saveAsChosen (c.chosen);
        EXPECT_EQ (file.getFileName(), juce::String (c.written)) << "chosen " << c.chosen;
        EXPECT_TRUE (file.existsAsFile()) << "chosen " << c.chosen;
    }
    // Six saves give five distinct spellings, because "Lead.txt" and "Lead.xml" both end up as
    // "Lead.xml".
    EXPECT_FALSE (folder.getChildFile ("Lead.txt").exists());
    // Where file names ignore letter case (Windows), the three spellings of Lead.xml are one file.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles),
               juce::File::areFileNamesCaseSensitive() ? 5 : 3)
        << "Lead.xml was written twice";
}

TEST_F (UserPresetFiles, AFreshProcessorWritesTheDefaultsAsThisExactDocument)
{
    const auto file = saveAsChosen ("Fresh");
    // Raw bytes are loaded so that the comparison also covers the CR LF line ends and the blank
    // line after the declaration.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));

    // The framework lists its parameter entries sorted by identifier.
    const juce::String expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                  "\r\n"
                                  "<VelquistState>\r\n"
                                  "  <PARAM id=\"amount\" value=\"95.0\"/>\r\n"
                                  "  <PARAM id=\"bypass\" value=\"0.0\"/>\r\n"
                                  "  <PARAM id=\"character\" value=\"1.0\"/>\r\n"
                                  "  <PARAM id=\"compress\" value=\"38.0\"/>\r\n"
                                  "  <PARAM id=\"customNote0\" value=\"1.0\"/>\r\n"
                                  "  <PARAM id=\"customNote1\" value=\"0.0\"/>\r\n"
                                  "  <PARAM id=\"customNote10\" value=\"1.0\"/>\r\n"
                                  "  <PARAM id=\"customNote11\" value=\"0.0\"/>\r\n"
                                  "  <PARAM id=\"customNote2\" value=\"1.0\"/>\r\n"
                                  "  <PARAM id=\"customNote3\" value=\"1.0\"/>\r\n"
                                  "  <PARAM id=\"customNote4\" value=\"0.0\"/>\r\n"
                                  "  <PARAM id=\"customNote5\" value=\"1.0\"/>\r\n"
                                  "  <PARAM id=\"customNote6\" value=\"0.0\"/>\r\n"
                                  "  <PARAM id=\"customNote7\" value=\"1.0\"/>\r\n"
                                  "  <PARAM id=\"customNote8\" value=\"1.0\"/>\r\n"
                                  "  <PARAM id=\"customNote9\" value=\"0.0\"/>\r\n"
                                  "  <PARAM id=\"deEsser\" value=\"38.0\"/>\r\n"
                                  "  <PARAM id=\"delay\" value=\"15.0\"/>\r\n"
                                  "  <PARAM id=\"delayDiv\" value=\"1.0\"/>\r\n"
                                  "  <PARAM id=\"doubler\" value=\"16.0\"/>\r\n"
                                  "  <PARAM id=\"formant\" value=\"0.0\"/>\r\n"
                                  "  <PARAM id=\"gateDb\" value=\"-56.0\"/>\r\n"
                                  "  <PARAM id=\"harmonyLevel\" value=\"45.0\"/>\r\n"
                                  "  <PARAM id=\"harmonyMode\" value=\"0.0\"/>\r\n"
                                  "  <PARAM id=\"harmonyWidth\" value=\"80.0\"/>\r\n"
                                  "  <PARAM id=\"humanize\" value=\"20.0\"/>\r\n"
                                  "  <PARAM id=\"lowLatency\" value=\"1.0\"/>\r\n"
                                  "  <PARAM id=\"mix\" value=\"100.0\"/>\r\n"
                                  "  <PARAM id=\"retuneSpeed\" value=\"15.0\"/>\r\n"
                                  "  <PARAM id=\"reverb\" value=\"24.0\"/>\r\n"
                                  "  <PARAM id=\"rootNote\" value=\"0.0\"/>\r\n"
                                  "  <PARAM id=\"scaleType\" value=\"2.0\"/>\r\n"
                                  "  <PARAM id=\"tone\" value=\"22.0\"/>\r\n"
                                  "  <PARAM id=\"transpose\" value=\"0.0\"/>\r\n"
                                  "  <PARAM id=\"tuneMode\" value=\"0.0\"/>\r\n"
                                  "</VelquistState>\r\n";
    // Sorting by identifier is textual, which is why customNote10 and customNote11 stand before
    // customNote2. Changing a default value, an identifier or the number of parameters changes
    // this document.
    EXPECT_EQ (bytes.toString(), expected);

    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    // A processor that has never loaded anything has no preset index to carry.
    EXPECT_FALSE (xml->hasAttribute ("presetIndex"));
    auto entries = parameterEntries (*xml);
    auto ids = allParameterIds();
    // Both lists are sorted with the same case-sensitive rule because one is in file order and the
    // other in declaration order. Equality then means that no identifier is missing, extra or
    // doubled.
    entries.sort (false);
    ids.sort (false);
    EXPECT_EQ (entries, ids);
}

TEST_F (UserPresetFiles, RootAttributesFromAnEarlierLoadAreKeptAndWrappedAfterSixtyCharacters)
{
    // Neither "note" nor "take" is a parameter. They show that loading keeps root attributes it
    // does not know, and their lengths are chosen to force the line break.
    const auto source = writeFile ("annotated.xml", "<VelquistState presetIndex=\"3\" "
                                                    "note=\"sung an octave down for the second bridge\" "
                                                    "take=\"7\"><PARAM id=\"amount\" value=\"40\"/>"
                                                    "</VelquistState>");
    ASSERT_TRUE (StateLoader (processor.parameters).loadPresetFile (source).isEmpty());
    const auto file = saveAsChosen ("resaved");

    // The first two attributes take 16 + 49 characters, more than 60, so the third starts a
    // new line, aligned under the first.
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n<VelquistState presetIndex=\"3\" note=\"sung an octave down for the "
                                "second bridge\"\r\n               take=\"7\">\r\n"))
        << text;
    // Once each CR LF pair is removed, a line feed that is still there must have stood alone.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "a line ends without CR LF";
}

TEST_F (UserPresetFiles, AfterTheHostRestoresAStateASavedPresetCarriesItsPresetIndex)
{
    // The state comes from a second processor, so the index can reach the one under test only
    // through setStateInformation.
    VelquistAudioProcessor other;
    auto stateXml = other.parameters.copyState().createXml();
    stateXml->setAttribute ("presetIndex", 3);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*stateXml, blob);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());

    const auto xml = juce::parseXML (saveAsChosen ("after-restore"));
    ASSERT_NE (xml, nullptr);
    // The fallback of -1 tells a missing attribute apart from a stored index.
    EXPECT_EQ (xml->getIntAttribute ("presetIndex", -1), 3);
    EXPECT_EQ (parameterEntries (*xml).size(), id::numParameters);
}

TEST_F (UserPresetFiles, SaveThenLoadBringsBackEveryParameter)
{
    // Each value differs from its default, so a parameter that was not saved or not loaded would
    // show up. Choice, switch, negative and fractional values are all covered.
    test::setPlainValue (processor, id::retuneSpeed, 42.5f);
    test::setPlainValue (processor, id::scaleType, plainChoice (ScaleQuantizer::customScaleIndex));
    test::setPlainValue (processor, id::tone, -35.5f);
    test::setPlainValue (processor, id::transpose, -7.0f);
    test::setPlainValue (processor, id::bypass, 1.0f);
    test::setPlainValue (processor, id::customNote (4), 1.0f);
    const auto saved = plainValues (processor);
    const auto file = saveAsChosen ("round trip");

    VelquistAudioProcessor other;
    ASSERT_TRUE (StateLoader (other.parameters).loadPresetFile (file).isEmpty());
    // Exact equality is possible because the halves used here, 42.5 and -35.5, have exact binary
    // forms and survive the trip through text.
    EXPECT_EQ (plainValues (other), saved);
}

TEST_F (UserPresetFiles, ARootInOtherLetterCaseLoadsAndTheLiveTreeKeepsItsOwnType)
{
    // The root tag is accepted in any letter case, but its spelling must not replace the type of
    // the live tree. The state comparisons further down depend on that type being exactly
    // "VelquistState".
    const auto file =
        writeFile ("lower.xml", "<velquiststate><PARAM id=\"amount\" value=\"12.5\"/></velquiststate>");
    ASSERT_TRUE (StateLoader (processor.parameters).loadPresetFile (file).isEmpty());

    EXPECT_FLOAT_EQ (test::plainValueOf (processor, id::amount), 12.5f);
    EXPECT_EQ (processor.parameters.state.getType().toString(), "VelquistState");
    const auto resaved = juce::parseXML (saveAsChosen ("resaved"));
    ASSERT_NE (resaved, nullptr);
    EXPECT_EQ (resaved->getTagName(), "VelquistState");

    // The A/B store compares types exactly: the other slot, the initial settings, still loads.
    processor.switchAbSlot();
    EXPECT_FLOAT_EQ (test::plainValueOf (processor, id::amount), 95.0f) << "slot B holds the defaults";
    processor.switchAbSlot();
    EXPECT_FLOAT_EQ (test::plainValueOf (processor, id::amount), 12.5f);

    // A later plug-in state is accepted by a processor that compares the root exactly.
    juce::MemoryBlock blob;
    // If the lower-case root had leaked into the live tree, it would be written into this state
    // and the second processor would stay at its default of 95 instead of 12.5.
    processor.getStateInformation (blob);
    VelquistAudioProcessor other;
    other.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (test::plainValueOf (other, id::amount), 12.5f);
}

TEST_F (UserPresetFiles, WhatCannotBeAPresetLoadsNothing)
{
    // 33 is neither the default of 95 nor the 5 in the rejected files, so both a reset and an
    // unwanted load would be noticed.
    test::setPlainValue (processor, id::amount, 33.0f);
    const auto before = plainValues (processor);
    const auto foreignEntry = "<PARAM id=\"amount\" value=\"5\"/>";

    struct Case
    {
        const char* what;
        juce::File file;
    };
    // The braces are evaluated once, before the loop, so all files exist by the time the first
    // case runs. The malformed case has a correct root and a valid entry but no closing tag, which
    // shows that nothing is applied from a partly readable file.
    const Case cases[] = {
        { "a foreign root",
          writeFile ("foreign.xml", juce::String ("<OtherPlugin>") + foreignEntry + "</OtherPlugin>") },
        { "a root that only starts like ours",
          writeFile ("longer.xml", juce::String ("<VelquistStateX>") + foreignEntry + "</VelquistStateX>") },
        { "malformed XML", writeFile ("broken.xml", juce::String ("<VelquistState>") + foreignEntry) },
        { "an empty file", writeFile ("empty.xml", {}) },
        { "plain text", writeFile ("notes.xml", "amount=5") },
        { "a folder", folder },
        { "a missing file", folder.getChildFile ("missing.xml") },
        { "no file at all (cancelled)", juce::File() },
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE (StateLoader (processor.parameters).loadPresetFile (c.file).isEmpty()) << c.what;
        // One processor serves all the cases, so the values must still be the original ones after
        // each failed load.
        EXPECT_EQ (plainValues (processor), before) << c.what;
        EXPECT_EQ (processor.parameters.state.getType().toString(), "VelquistState") << c.what;
    }
}

TEST_F (UserPresetFiles, UnknownIdsAreDroppedValuesClampedAndUnlistedParametersKept)
{
    // Moved away from the default of 15, so that keeping the value can be told apart from
    // resetting it.
    test::setPlainValue (processor, id::retuneSpeed, 42.0f);
    const auto file = writeFile ("hand-edited.xml", "<VelquistState>"
                                                    "<PARAM id=\"amount\" value=\"500\"/>"
                                                    "<PARAM id=\"tone\" value=\"-1000\"/>"
                                                    "<PARAM id=\"scaleType\" value=\"99\"/>"
                                                    "<PARAM id=\"wobble\" value=\"3\"/>"
                                                    "<Extra value=\"1\"/>"
                                                    "</VelquistState>");
    ASSERT_TRUE (StateLoader (processor.parameters).loadPresetFile (file).isEmpty());

    // Out-of-range numbers end at the nearest limit: 500 becomes 100, -1000 becomes -100, and
    // scale type 99 becomes the custom scale, the last choice.
    EXPECT_FLOAT_EQ (test::plainValueOf (processor, id::amount), 100.0f);
    EXPECT_FLOAT_EQ (test::plainValueOf (processor, id::tone), -100.0f);
    EXPECT_FLOAT_EQ (test::plainValueOf (processor, id::scaleType),
                     plainChoice (ScaleQuantizer::customScaleIndex));
    EXPECT_FLOAT_EQ (test::plainValueOf (processor, id::retuneSpeed), 42.0f) << "not in the file, so kept";

    // What the live tree holds afterwards is the parameters and nothing else, in range.
    const auto resaved = juce::parseXML (saveAsChosen ("resaved"));
    ASSERT_NE (resaved, nullptr);
    // Counting all child elements and then only the PARAM entries shows that the Extra element is
    // gone as well as the unknown identifier.
    EXPECT_EQ (resaved->getNumChildElements(), id::numParameters);
    EXPECT_EQ (parameterEntries (*resaved).size(), id::numParameters);
    EXPECT_FALSE (parameterEntries (*resaved).contains ("wobble"));
    // Reads the file and not the processor: the clamped value has to reach the saved document, and
    // a parameter missing from the loaded file still gets an entry.
    EXPECT_DOUBLE_EQ (resaved->getChildByAttribute ("id", "amount")->getDoubleAttribute ("value"), 100.0);
    EXPECT_DOUBLE_EQ (resaved->getChildByAttribute ("id", "retuneSpeed")->getDoubleAttribute ("value"), 42.0);
}

TEST_F (UserPresetFiles, APlugInStateAndAUserPresetAreTheSameDocument)
{
    VelquistAudioProcessor edited;
    test::setPlainValue (edited, id::humanize, 61.0f);
    test::setPlainValue (edited, id::delayDiv, plainChoice (VocalFxChain::DelayDivision::sixteenth));
    test::setPlainValue (edited, id::customNote (1), 1.0f);

    // A plug-in state, unwrapped to its XML text, is a user preset.
    juce::MemoryBlock blob;
    // The state blob is XML in a binary wrapper. Removing the wrapper and writing the text to disk
    // gives a file that the preset loader must accept.
    edited.getStateInformation (blob);
    const auto stateXml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (stateXml, nullptr);
    const auto stateAsPreset = folder.getChildFile ("from-state.xml");
    ASSERT_TRUE (stateXml->writeTo (stateAsPreset));
    ASSERT_TRUE (StateLoader (processor.parameters).loadPresetFile (stateAsPreset).isEmpty());
    EXPECT_EQ (plainValues (processor), plainValues (edited));

    // And a user preset, wrapped, is a plug-in state.
    const auto presetXml = juce::parseXML (stateAsPreset);
    juce::MemoryBlock presetBlob;
    // Goes the other way: the same file is parsed, wrapped and handed over as if a host had stored
    // it. A third processor receives it, so the values cannot come from the earlier load.
    juce::AudioProcessor::copyXmlToBinary (*presetXml, presetBlob);
    VelquistAudioProcessor restored;
    restored.setStateInformation (presetBlob.getData(), (int) presetBlob.getSize());
    EXPECT_EQ (plainValues (restored), plainValues (edited));
}

TEST_F (UserPresetFiles, AFolderThatCannotExistFailsWithoutCreatingAnything)
{
    // A plain file stands where a folder would be needed, so the path cannot be created on any
    // platform, whatever the user's permissions.
    const auto notAFolder = writeFile ("plain-file", "not a folder");
    const auto target = notAFolder.getChildFile ("Presets").getChildFile ("Lead.xml");

    EXPECT_FALSE (saveUserPresetFile (processor.parameters, target));
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (notAFolder.loadFileAsString(), "not a folder");
    // The plain file is the only entry, so the failed save left no folder or temporary file beside
    // it.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

/** The editor's SAVE and LOAD after their dialogs have returned a file. */
class EditorPresetFiles : public UserPresetFiles
{
protected:
    EditorMessage* shownMessage()
    {
        // A hidden message counts as none, so a null result means that the user sees nothing. The
        // pointer is fetched anew after each action because answering a message closes it.
        auto* message = EditorInspector::presetMessage (editor);
        return message != nullptr && message->isVisible() ? message : nullptr;
    }

    // Runs the button's callback directly, so the effect is complete when this returns. The
    // assertions leave only this function, not the calling test, so callers check the outcome
    // themselves.
    void click (const juce::String& buttonText)
    {
        auto* message = shownMessage();
        ASSERT_NE (message, nullptr);
        auto* button = message->findButton (buttonText);
        ASSERT_NE (button, nullptr) << "no button " << buttonText;
        button->onClick();
    }

    VelquistAudioProcessorEditor editor{ processor };
};

TEST_F (EditorPresetFiles, SaveAsksBeforeReplacingAPresetOfTheSameName)
{
    test::setPlainValue (processor, id::amount, 33.0f);
    // The content is deliberately not a preset. If the file loads successfully at the end of the
    // test, it must have been overwritten.
    const auto existing = writeFile ("Lead.xml", "the earlier take's preset");

    // "Lead" gains its extension before the question, so it names the same file as "Lead.xml".
    for (const auto* chosen : { "Lead", "Lead.xml" })
    {
        EditorInspector::saveUserPresetAs (editor, folder.getChildFile (chosen));
        auto* message = shownMessage();
        ASSERT_NE (message, nullptr) << chosen;
        EXPECT_EQ (message->getTitle(), "Replace Preset?");
        EXPECT_TRUE (message->getMessage().contains ("\"Lead.xml\" already exists")) << message->getMessage();
        // The message is modal, yet the save call has already returned. The file is therefore
        // checked both while the question is open and after it is answered.
        EXPECT_TRUE (message->isCurrentlyModal());
        EXPECT_EQ (existing.loadFileAsString(), "the earlier take's preset") << "written before the answer";

        click ("Cancel");
        EXPECT_EQ (shownMessage(), nullptr);
        EXPECT_EQ (existing.loadFileAsString(), "the earlier take's preset") << chosen;
    }

    // Return, like Escape, keeps the file: replacing it takes a click.
    EditorInspector::saveUserPresetAs (editor, folder.getChildFile ("Lead"));
    ASSERT_NE (shownMessage(), nullptr);
    // A true result means that the message consumed the key.
    EXPECT_TRUE (shownMessage()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (shownMessage(), nullptr);
    EXPECT_EQ (existing.loadFileAsString(), "the earlier take's preset");

    EditorInspector::saveUserPresetAs (editor, folder.getChildFile ("Lead"));
    click ("Replace");
    EXPECT_EQ (shownMessage(), nullptr);
    VelquistAudioProcessor other;
    // Compared with an empty string instead of tested with isEmpty, so that a failure prints the
    // loader's reason.
    ASSERT_EQ (StateLoader (other.parameters).loadPresetFile (existing), "");
    EXPECT_FLOAT_EQ (test::plainValueOf (other, id::amount), 33.0f);

    // A new name is written at once.
    EditorInspector::saveUserPresetAs (editor, folder.getChildFile ("Verse"));
    EXPECT_EQ (shownMessage(), nullptr);
    EXPECT_TRUE (folder.getChildFile ("Verse.xml").existsAsFile());
    // Only Lead.xml and Verse.xml are there. A save under the bare name "Lead" would have made a
    // third file.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST_F (EditorPresetFiles, LoadingWhatIsNotAPresetSaysSoAndChangesNothing)
{
    test::setPlainValue (processor, id::amount, 33.0f);
    const auto before = plainValues (processor);

    struct Case
    {
        const char* what;
        juce::File file;
        const char* reason;
    };
    // The reason is a fragment that must appear in the message text, so each kind of failure has
    // to be explained in its own way and not by one general sentence.
    const Case cases[] = {
        { "a text file", writeFile ("notes.xml", "amount=5"), "not well-formed XML" },
        { "another plug-in's preset",
          writeFile ("other.xml", "<OtherPlugin><PARAM id=\"amount\" value=\"5\"/></OtherPlugin>"),
          "root element is <OtherPlugin>" },
        { "an empty file", writeFile ("empty.xml", {}), "empty" },
        { "a missing file", folder.getChildFile ("gone.xml"), "no such file" },
    };
    for (const auto& c : cases)
    {
        EditorInspector::loadUserPresetFrom (editor, c.file);
        auto* message = shownMessage();
        ASSERT_NE (message, nullptr) << c.what;
        EXPECT_EQ (message->getTitle(), "Not a Velquist Preset") << c.what;
        // The name shown is that of the file, without its folder.
        EXPECT_TRUE (message->getMessage().contains ("\"" + c.file.getFileName() + "\" was not loaded"))
            << message->getMessage();
        EXPECT_TRUE (message->getMessage().contains (c.reason)) << message->getMessage();
        // The message's bounds are compared with the editor's local bounds, so they are taken as
        // relative to the editor.
        EXPECT_TRUE (editor.getLocalBounds().contains (message->getBounds())) << "shown inside the editor";
        EXPECT_EQ (plainValues (processor), before) << c.what;
        // Each message is dismissed before the next case, so the one found there belongs to that
        // case's file.
        click ("OK");
        EXPECT_EQ (shownMessage(), nullptr);
    }

    // A preset loads without a word.
    EditorInspector::loadUserPresetFrom (
        editor,
        writeFile ("good.xml", "<VelquistState><PARAM id=\"amount\" value=\"12.5\"/></VelquistState>"));
    EXPECT_EQ (shownMessage(), nullptr);
    EXPECT_FLOAT_EQ (test::plainValueOf (processor, id::amount), 12.5f);
}

} // namespace
} // namespace velquist
