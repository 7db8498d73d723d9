/*
 * Checks the factory presets against a second, hand-kept table of their values, both through the
 * direct call and through the host's program interface. The main test first moves the parameters
 * away from what a preset would set, applies it, and compares the whole parameter set with the
 * earlier snapshot overlaid with that preset's column values. This catches a value that was missed
 * as well as one that should have been left alone. The remaining tests cover indices out of range,
 * the names and the state of a new processor.
 */
#include "processor/VelquistAudioProcessor.h"
#include "support/ParameterSnapshot.h"
#include "support/PluginContract.h"

#include <climits>
#include <gtest/gtest.h>

namespace
{
using namespace velquist;
using test::ParameterSnapshot;

const juce::StringArray& presetNames = test::expectedProgramNames();

// The preset sheet by parameter, one column per preset, kept apart from the code's rows.
struct PresetColumn
{
    const char* id;
    // Plain parameter values, indexed by preset: formant is 4.2 for preset 6 and -4.8 for preset
    // 7.
    std::array<float, 10> values;
};

const std::array<PresetColumn, 18> presetSheet{ {
    { "retuneSpeed", { 18, 0, 8, 10, 3, 38, 0, 10, 4, 15 } },
    { "amount", { 92, 100, 98, 96, 100, 85, 100, 96, 100, 95 } },
    { "humanize", { 25, 0, 12, 14, 5, 55, 0, 10, 5, 15 } },
    { "formant", { 0, 0, 0, 0, 0, 0, 4.2f, -4.8f, 0, 0 } },
    { "transpose", { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
    { "mix", { 100, 100, 100, 100, 100, 100, 100, 100, 100, 100 } },
    { "harmonyMode", { 0, 0, 5, 6, 0, 0, 2, 1, 0, 0 } },
    { "harmonyLevel", { 45, 45, 58, 62, 40, 40, 30, 38, 40, 0 } },
    { "harmonyWidth", { 80, 80, 92, 95, 80, 80, 70, 65, 80, 80 } },
    { "gateDb", { -56, -54, -55, -55, -52, -58, -52, -55, -52, -60 } },
    { "deEsser", { 38, 42, 40, 42, 45, 35, 50, 30, 25, 0 } },
    { "compress", { 40, 55, 45, 48, 60, 38, 62, 50, 65, 0 } },
    { "tone", { 25, 32, 22, 24, 18, 10, 45, -15, 10, 0 } },
    { "character", { 1, 0, 1, 2, 1, 2, 0, 1, 3, 0 } },
    { "doubler", { 18, 20, 12, 10, 15, 30, 35, 15, 15, 0 } },
    { "delay", { 16, 14, 12, 15, 28, 20, 18, 14, 26, 0 } },
    { "delayDiv", { 1, 1, 1, 0, 2, 0, 3, 1, 1, 1 } },
    { "reverb", { 24, 22, 30, 34, 26, 32, 22, 24, 20, 0 } },
} };

// Compares the text of the ids, since a juce::String stands on one side, not the pointers.
bool isPresetParameter (const juce::String& id)
{
    return std::any_of (presetSheet.begin(), presetSheet.end(),
                        [&id] (const PresetColumn& column) { return id == column.id; });
}

/** Key, mode and scale away from their defaults, Custom with a hand-made mask, both switches
    flipped, and every preset parameter at an end of its range that the given preset avoids. */
void prepareNonPresetState (VelquistAudioProcessor& processor, int presetIndex)
{
    // Has to come first: it changes parameters in bulk, and the lines below then set the ones that
    // need a particular value.
    test::setNonDefaultValues (processor, 3);
    test::setPlainValue (processor, "tuneMode", plainChoice (TuneMode::midiVocoder));
    test::setPlainValue (processor, "rootNote", 7.0f);
    test::setPlainValue (processor, "scaleType", plainChoice (ScaleQuantizer::customScaleIndex));
    for (const auto& column : presetSheet)
    {
        const auto& range = processor.parameters.getParameter (column.id)->getNormalisableRange();
        // If the preset's own value is the end of the range, the start is used instead. Otherwise
        // the parameter would already hold the right value, and a preset that forgot to set it
        // would still pass. With mix at 100 in each preset, a range ending at 100 would make this
        // pick the start.
        const bool presetUsesEnd = column.values[(size_t) presetIndex] == range.end;
        test::setPlainValue (processor, column.id, presetUsesEnd ? range.start : range.end);
    }
}
} // namespace

// A fresh processor for each index keeps one preset's values from hiding a gap in the next.
TEST (FactoryPresets, EachPresetSetsExactlyItsEighteenValues)
{
    for (int index = 0; index < 10; ++index)
    {
        SCOPED_TRACE ("preset " + std::to_string (index));
        VelquistAudioProcessor processor;
        prepareNonPresetState (processor, index);
        const auto before = test::snapshotParameters (processor);

        // The host reaches presets through programs, the editor directly: both must agree.
        if (index % 2 == 0)
            processor.applyFactoryPreset (index);
        else
            processor.setCurrentProgram (index);

        const auto after = test::snapshotParameters (processor);
        // Starting from the state before the call makes a parameter outside the sheet count as a
        // difference if the preset moves it.
        ParameterSnapshot expected = before;
        for (const auto& column : presetSheet)
            expected[column.id] = column.values[(size_t) index];

        EXPECT_EQ (test::describeDifferences (expected, after), "");
        EXPECT_EQ (processor.getCurrentProgram(), index);
        EXPECT_EQ (processor.getProgramName (index), presetNames[index]);
    }
}

TEST (FactoryPresets, TableRowsMatchTheSheet)
{
    const auto& presets = VelquistAudioProcessor::getFactoryPresets();
    // Stops the test here on a wrong count, before the loop uses the table's size to index the
    // names.
    ASSERT_EQ (presets.size(), 10u);
    for (size_t i = 0; i < presets.size(); ++i)
        EXPECT_EQ (presets[i].name, presetNames[(int) i]);
    EXPECT_EQ (presetSheet.size(), 18u);
    // A sheet that listed one of these would make the main test expect presets to change it.
    for (const auto* untouched : { "tuneMode", "rootNote", "scaleType", "lowLatency", "bypass" })
        EXPECT_FALSE (isPresetParameter (untouched)) << untouched;
}

TEST (FactoryPresets, OutOfRangeIndicesChangeNothing)
{
    VelquistAudioProcessor processor;
    // Preset 4 makes the current program nonzero, so a fall back to 0 would show below. The state
    // is then moved off that preset's values, so applying it again would show as well.
    processor.applyFactoryPreset (4);
    prepareNonPresetState (processor, 4);
    const auto before = test::snapshotParameters (processor);

    for (const int index : { -1, 10, 11, 1000, INT_MIN, INT_MAX })
    {
        // Both ways in get each index, as either could do its own range check.
        processor.applyFactoryPreset (index);
        processor.setCurrentProgram (index);
        EXPECT_EQ (test::describeDifferences (before, test::snapshotParameters (processor)), "")
            << "index " << index;
        EXPECT_EQ (processor.getCurrentProgram(), 4) << "index " << index;
    }
}

TEST (FactoryPresets, ProgramsAndNames)
{
    VelquistAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 10);
    // A fresh processor names preset 0 although it still holds the parameter defaults.
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Preset 0 sets retuneSpeed to 18, so 15 shows that it has not been applied.
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("retuneSpeed")->load(), 15.0f);

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (processor.getProgramName (i), presetNames[i]);
    // An index outside the range still gives a name, the same one at either end.
    for (const int outside : { -1, 10, INT_MAX, INT_MIN })
        EXPECT_EQ (processor.getProgramName (outside), "Pop Studio") << outside;

    // The rename has no effect: the name read back is the one the preset had before.
    processor.changeProgramName (1, "Renamed");
    EXPECT_EQ (processor.getProgramName (1), "Hard Tune");
}
