/*
 * Checks how a typed name and value reach a plug-in parameter, first by direct calls and then
 * through the renderer executable. The direct tests pass text to setParameterFromText or
 * findParameterByName and look at the processor's values, its saved state and the returned error.
 * The renderer tests read the parameter list and the help from standard output, and the last one
 * follows --set arguments into a saved preset. The direct tests and the comparison with the list
 * take the processor's own parameters as the reference.
 */
#include "ParameterText.h"
#include "processor/ParameterIds.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/RendererRun.h"
#include "ui/ControlCaptions.h"

#include <gtest/gtest.h>
#include <map>

namespace
{
using namespace velquist;
namespace id = ParameterIds;

// Reads the value in the parameter's own units (dB, ms, choice index), not the host's 0 to 1
// range. The identifier must exist, as the returned pointer is used unchecked.
float plainValue (VelquistAudioProcessor& processor, const juce::String& parameterId)
{
    return processor.parameters.getRawParameterValue (parameterId)->load();
}

TEST (ParameterNames, CaptionsHostNamesAndChoiceStartsSetTheirParameter)
{
    const struct
    {
        const char* name;
        const char* value;
        const char* id;
        // Choices and switches are compared as numbers: key G is 7, the seventh semitone above C
        // at 0, and on is 1.
        float expected;
    } cases[] = {
        // What the editor's controls say, in any letter case and punctuation.
        { "gate", "-50", id::gateDb, -50.0f },
        { "deess", "20", id::deEsser, 20.0f },
        { "DE-ESS", "21", id::deEsser, 21.0f },
        { "retune", "5", id::retuneSpeed, 5.0f },
        { "tone / air", "-30", id::tone, -30.0f },
        { "tone-air", "-31", id::tone, -31.0f },
        { "level", "60", id::harmonyLevel, 60.0f },
        { "key", "G", id::rootNote, 7.0f },
        { "live 13ms", "off", id::lowLatency, 0.0f },
        // What hosts show, where it differs from the caption.
        { "Noise Gate", "-60", id::gateDb, -60.0f },
        { "Correction", "50", id::amount, 50.0f },
        { "tune mix", "80", id::mix, 80.0f },
        { "Formant Shift", "2", id::formant, 2.0f },
        { "Live Low Latency", "off", id::lowLatency, 0.0f },
        { "Scale Note C#", "on", "customNote1", 1.0f },
        // Identifiers as before, and with the word break typed.
        { "retuneSpeed", "8", id::retuneSpeed, 8.0f },
        { "retune_speed", "9", id::retuneSpeed, 9.0f },
        // The unit may follow the number.
        { "gate", "-50 dB", id::gateDb, -50.0f },
        { "retune", "12ms", id::retuneSpeed, 12.0f },
        { "mix", "70%", id::mix, 70.0f },
        // A choice by the unique start of its text or of one of its words, as --scale takes it.
        { "character", "tube", id::character, plainChoice (VocalFxChain::Character::tubeWarmth) },
        { "character", "RADIO", id::character, plainChoice (VocalFxChain::Character::radio) },
        { "scale", "dor", id::scaleType, 8.0f },
        { "harmonyMode", "chorus", id::harmonyMode, plainChoice (HarmonyMode::bigChorus) },
        { "delayDiv", "1/1", id::delayDiv, plainChoice (VocalFxChain::DelayDivision::sixteenth) },
        { "delayDiv", "1/8", id::delayDiv,
          plainChoice (VocalFxChain::DelayDivision::eighth) }, // a whole text beats the texts it starts
        { "delayDiv", "2", id::delayDiv,
          plainChoice (VocalFxChain::DelayDivision::dottedEighth) }, // and an index beats a start
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + "=" + c.value);
        // A new processor for each case keeps a value set by an earlier row from passing a later
        // one: two rows expect the gate at -50.
        VelquistAudioProcessor processor;
        // An empty string means success; anything else is the error message, which a failure then
        // prints.
        EXPECT_EQ (setParameterFromText (processor, c.name, c.value), "");
        EXPECT_FLOAT_EQ (plainValue (processor, c.id), c.expected);
    }
}

TEST (ParameterNames, EveryNameOfAParameterFindsItAndNoOther)
{
    VelquistAudioProcessor processor;
    // Filled across the whole loop, so a clash shows up whichever of the two parameters comes
    // first.
    std::map<juce::String, juce::String> owners; // compared form of a name -> identifier
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto ownId = ranged->getParameterID();
        // The length limit of 1024 is far above a real name, so the host name is compared whole
        // and not cut short.
        for (const auto& name : { ownId, ranged->getName (1024), ControlCaptions::forParameter (ownId) })
        {
            // A parameter without a caption gives an empty string here, which is not a name to
            // look up.
            if (name.isEmpty())
                continue;
            juce::String error;
            // The third spelling joins the words with hyphens: "Noise Gate" is also looked up as
            // "noise-gate".
            for (const auto& spelling : { name, name.toUpperCase(), name.toLowerCase().replace (" ", "-") })
            {
                auto* found = findParameterByName (processor, spelling, error);
                ASSERT_NE (found, nullptr) << spelling << ": " << error;
                EXPECT_EQ (found->getParameterID(), ownId) << spelling;
            }
            // Letter case, spaces and punctuation drop out, so "DE-ESS" becomes "deess". The #
            // stays, as "Scale Note C#" would otherwise give the same key as a "Scale Note C".
            const auto key = name.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789#");
            // emplace leaves an existing entry alone, so the first owner is kept. Meeting a key
            // again is fine within one parameter: "retuneSpeed" and "Retune Speed" both give
            // "retunespeed". It fails when the earlier owner is another parameter.
            const auto [entry, isNew] = owners.emplace (key, ownId);
            EXPECT_TRUE (isNew || entry->second == ownId)
                << "'" << name << "' names both " << entry->second << " and " << ownId;
        }
    }
    EXPECT_EQ (ControlCaptions::forParameter (id::harmonyMode), "") << "the harmony box has no caption";
}

TEST (ParameterNames, MistakesSayWhatIsNearAndChangeNothing)
{
    const struct
    {
        const char* name;
        const char* value;
        // A part of the message, matched with contains, so a row can pin just the suggestion and
        // leave out the words before it.
        const char* expected;
    } cases[] = {
        { "humanise", "30", "unknown parameter 'humanise'; did you mean humanize (HUMANIZE)?" },
        { "reverbs", "10", "did you mean reverb (REVERB)?" },
        { "harm", "50", "did you mean harmonyMode, harmonyLevel (LEVEL) or harmonyWidth (WIDTH)?" },
        { "live", "off", "did you mean lowLatency (LIVE 13ms)?" },
        { "pitchiness", "3", "unknown parameter 'pitchiness' (--list-parameters lists them all)" },
        { "", "3", "unknown parameter ''" },
        { "character", "t", "choice 't' for character is ambiguous (Tube Warmth, Tape)" },
        { "character", "vinyl",
          "unknown choice 'vinyl' for character (one of: Clean, Tube Warmth, Tape, Radio)" },
        { "gate", "-90 dB", "value -90 dB for gateDb is outside its range -80 to -20 dB" },
        { "gate", "-50 st", "'-50 st' is not a number for gateDb" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + "=" + c.value);
        VelquistAudioProcessor processor;
        // The whole state is compared as XML text, so a change to a parameter other than the named
        // one would show as well.
        const auto before = processor.parameters.copyState().toXmlString();
        const auto error = setParameterFromText (processor, c.name, c.value);
        EXPECT_TRUE (error.contains (c.expected)) << error;
        // The message has to stay on one line even when it suggests several parameters, as for
        // "harm".
        EXPECT_EQ (juce::StringArray::fromLines (error).size(), 1) << error;
        EXPECT_EQ (processor.parameters.copyState().toXmlString(), before);
    }
}

TEST (ParameterNames, TheListShowsEveryParameterWithItsNamesDefaultAndValues)
{
    const auto run = test::runRenderer ({ "--list-parameters" }, juce::ChildProcess::wantStdOut);
    ASSERT_EQ (run.exitCode, 0);
    std::map<juce::String, juce::StringArray> rows; // identifier -> the columns after it
    for (const auto& line : juce::StringArray::fromLines (run.text))
    {
        juce::StringArray columns;
        // Columns are at least two spaces apart, while a single space belongs to the cell, as in
        // "Noise Gate". A wide gap turns into several tabs and perhaps a stray space, so the cells
        // are trimmed first and the empty ones removed after that.
        columns.addTokens (line.replace ("  ", "\t"), "\t", "");
        columns.trim();
        columns.removeEmptyStrings();
        // Lines of another shape are passed over. A missing caption is listed as "-", which keeps
        // its row at five columns; an empty cell would be removed above and the row lost.
        if (columns.size() == 5)
            rows[columns[0]] = juce::StringArray (columns.begin() + 1, 4);
    }

    VelquistAudioProcessor processor;
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        // count does not insert, unlike operator[], so a parameter missing from the list stays
        // missing and is reported by its identifier.
        EXPECT_EQ (rows.count (ranged->getParameterID()), 1u) << ranged->getParameterID() << " is not listed";
    }

    const struct
    {
        const char* id;
        juce::StringArray columns; // caption, host name, default, values
    } expected[] = {
        { id::gateDb, { "GATE", "Noise Gate", "-56 dB", "-80 to -20 dB" } },
        { id::amount, { "AMOUNT", "Correction", "95 %", "0 to 100 %" } },
        { id::mix, { "MIX", "Tune Mix", "100 %", "0 to 100 %" } },
        { id::retuneSpeed, { "RETUNE", "Retune Speed", "15 ms", "0 to 200 ms" } },
        { id::transpose, { "TRANSPOSE", "Transpose", "0", "-12 to 12, whole numbers" } },
        { id::scaleType, { "SCALE", "Scale", "Minor", id::Choices::scales().joinIntoString (", ") } },
        { id::character, { "-", "Character", "Tube Warmth", "Clean, Tube Warmth, Tape, Radio" } },
        { id::lowLatency, { "LIVE 13ms", "Live Low Latency", "on", "on, off" } },
        { "customNote1", { "-", "Scale Note C#", "off", "on, off" } },
    };
    // An identifier without a row gives an empty array here, which differs from the expected
    // columns and fails.
    for (const auto& e : expected)
        EXPECT_EQ (rows[e.id], e.columns) << e.id;
}

TEST (ParameterNames, TheHelpTellsTheListAndTheDefaultKeyAndScale)
{
    const auto run = test::runRenderer ({ "--help" }, juce::ChildProcess::wantStdOut);
    ASSERT_EQ (run.exitCode, 0);
    // The line break and two spaces pin the option to the start of its own help line, so a mention
    // inside another sentence would not do.
    EXPECT_TRUE (run.text.contains ("\n  --list-parameters ")) << run.text;
    EXPECT_TRUE (run.text.contains ("--set gate=-50")) << "a caption in use";
    // A render without --key and --scale is in the plug-in's own default key and scale.
    EXPECT_TRUE (run.text.contains ("(default C)")) << "the default key";
    EXPECT_TRUE (run.text.contains ("(default Minor)")) << "the default scale";
}

TEST (ParameterNames, TheRendererTakesTheNamesOnItsCommandLine)
{
    // Through the executable: the names reach the processor that renders.
    const auto folder = juce::File::createTempFile ("velquist-names");
    // createTempFile only picks an unused name, so the folder has to be made before the renderer
    // can save into it.
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto preset = folder.getChildFile ("named.xml");
    // There is no input or output audio here: the run applies the --set pairs and saves the
    // resulting state, which is then read back.
    const auto run =
        test::runRenderer ({ "--set", "gate=-50", "--set", "deess=20", "--set", "retune=5", "--set",
                             "character=tube", "--save-state", preset.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.text;
    const auto xml = juce::parseXML (preset);
    ASSERT_NE (xml, nullptr);
    std::map<juce::String, double> values;
    // The parameter state is stored as PARAM elements with an id and a value attribute; the value
    // is in plain units, so it compares directly with the typed numbers.
    for (auto* element : xml->getChildWithTagNameIterator ("PARAM"))
        values[element->getStringAttribute ("id")] = element->getDoubleAttribute ("value");
    EXPECT_DOUBLE_EQ (values[id::gateDb], -50.0);
    EXPECT_DOUBLE_EQ (values[id::deEsser], 20.0);
    EXPECT_DOUBLE_EQ (values[id::retuneSpeed], 5.0);
    // Tube Warmth is the second of Clean, Tube Warmth, Tape and Radio, hence index 1.
    EXPECT_DOUBLE_EQ (values[id::character], 1.0);
    folder.deleteRecursively();
}

} // namespace
