/*
 * Moves the editor's controls and the processor's parameters against each other and checks that
 * both sides agree, then does the same for factory presets, user preset files and the two A/B
 * slots. The fixtures hold one processor with an editor attached, and the processor's parameters
 * are the state both share. A test acts on one side, through a control notification, a direct
 * onClick or a processor call, and reads the other side at once, without a message loop. The
 * preset box catches up with outside parameter changes in the editor's timer callback, so tests
 * call that by hand before reading it.
 */
#include "processor/ParameterIds.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/EditorInspector.h"
#include "support/ParameterSnapshot.h"
#include "ui/Palette.h"
#include "ui/VelquistAudioProcessorEditor.h"

#include "processor/StateLoader.h"
#include "ui/UserPresetFiles.h"

#include <functional>
#include <gtest/gtest.h>

namespace velquist
{
namespace
{
namespace id = ParameterIds;
using Editor = VelquistAudioProcessorEditor;
using Inspector = EditorInspector;

// Keeps the box's own order, so comparing the result with an expected array checks order and count
// as well as the words.
juce::StringArray itemTexts (const juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (box.getItemText (i));
    return texts;
}

// Member order matters here: the editor is built on the processor, and the controls refer to
// widgets inside the editor. Destruction runs the other way, so the editor is gone before the
// processor it is attached to.
class Bindings : public testing::Test
{
protected:
    VelquistAudioProcessor processor;
    Editor editor{ processor };
    Inspector::Controls controls = Inspector::controls (editor);
};

/** A bound control as the binding test sees it: its value as a number (a knob's plain value, a
    box's item index, a toggle's 0 or 1), and a way to move it as a user would. */
struct BoundControl
{
    // Left empty when a knob name isn't found. The binding test checks for that before calling it,
    // because calling an empty std::function throws.
    std::function<double()> read;
    std::function<void (double)> move;
};

// Both lambdas keep a reference to the slider, so the editor must outlive the BoundControl. The
// synchronous notification runs the slider's listeners before setValue returns, which lets the
// test read the parameter on the next line.
BoundControl knobControl (juce::Slider& slider)
{
    return { [&slider] { return slider.getValue(); },
             [&slider] (double v) { slider.setValue (v, juce::sendNotificationSync); } };
}

// Works with the item index, which starts at 0 like the choice parameter's value, and not with the
// item id, which is one higher.
BoundControl boxControl (juce::ComboBox& box)
{
    return { [&box] { return (double) box.getSelectedItemIndex(); },
             [&box] (double v) { box.setSelectedItemIndex ((int) v, juce::sendNotificationSync); } };
}

// Splits at 0.5 so the table can hold toggles as the numbers 0 and 1 beside the knob values. The
// state is set with a notification, which reaches the listeners without simulating a mouse click.
BoundControl toggleControl (juce::Button& button)
{
    return { [&button] { return button.getToggleState() ? 1.0 : 0.0; },
             [&button] (double v) { button.setToggleState (v > 0.5, juce::sendNotificationSync); } };
}

// Each row is tried in three steps: the control agrees with the parameter at first, follows it
// when it moves, then moves it. For retuneKnob the parameter goes to 120 and the knob must read
// 120, then the knob goes to 3.5 and the parameter must read 3.5. The two values differ in every
// row, so the last check can't pass on what the middle step left behind.
TEST_F (Bindings, EveryBoundControlFollowsItsParameterAndMovesIt)
{
    const auto knobs = Inspector::knobs (editor);
    auto knob = [&knobs] (const char* member)
    {
        for (const auto& k : knobs)
            if (juce::String (k.name) == member)
                return knobControl (k.slider());
        // ADD_FAILURE records the failure and carries on, which suits a lambda that returns a
        // value; the ASSERT macros return void and wouldn't compile here.
        ADD_FAILURE() << "no knob " << member;
        return BoundControl{};
    };

    struct Case
    {
        const char* control;
        BoundControl bound;
        const char* parameter;
        double fromParameter; // set on the parameter, then read from the control
        double fromControl;   // the control moved to this, then read from the parameter
    };
    const Case cases[] = {
        { "retuneKnob", knob ("retuneKnob"), id::retuneSpeed, 120.0, 3.5 },
        { "amountKnob", knob ("amountKnob"), id::amount, 40.0, 77.7 },
        { "humanizeKnob", knob ("humanizeKnob"), id::humanize, 55.0, 3.2 },
        { "formantKnob", knob ("formantKnob"), id::formant, -4.8, 7.3 },
        { "transposeKnob", knob ("transposeKnob"), id::transpose, -7.0, 5.0 },
        { "mixKnob", knob ("mixKnob"), id::mix, 50.0, 12.5 },
        { "harmonyLevelKnob", knob ("harmonyLevelKnob"), id::harmonyLevel, 62.0, 10.0 },
        { "harmonyWidthKnob", knob ("harmonyWidthKnob"), id::harmonyWidth, 95.0, 30.0 },
        { "gateKnob", knob ("gateKnob"), id::gateDb, -70.0, -30.5 },
        { "deEssKnob", knob ("deEssKnob"), id::deEsser, 50.0, 12.5 },
        { "compressKnob", knob ("compressKnob"), id::compress, 65.0, 0.0 },
        { "toneKnob", knob ("toneKnob"), id::tone, -15.0, 45.5 },
        { "doublerKnob", knob ("doublerKnob"), id::doubler, 35.0, 2.0 },
        { "delayKnob", knob ("delayKnob"), id::delay, 28.0, 99.9 },
        { "reverbKnob", knob ("reverbKnob"), id::reverb, 34.0, 0.1 },
        { "modeBox", boxControl (controls.mode), id::tuneMode, 2, 1 },
        { "keyBox", boxControl (controls.key), id::rootNote, 9, 4 },
        { "scaleBox", boxControl (controls.scale), id::scaleType, 13, 5 },
        { "harmonyBox", boxControl (controls.harmony), id::harmonyMode, 6, 3 },
        { "characterBox", boxControl (controls.character), id::character, 3, 0 },
        { "delayDivBox", boxControl (controls.delayDiv), id::delayDiv, 2, 3 },
        { "liveButton", toggleControl (controls.live), id::lowLatency, 0, 1 },
        { "bypassButton", toggleControl (controls.bypass), id::bypass, 1, 0 },
    };
    // 15 knobs, 6 boxes and 2 toggles make 23 rows. The knob count comes from the editor, so a
    // knob added there fails this line until it has a row of its own.
    ASSERT_EQ (std::size (cases), knobs.size() + 6 + 2);

    for (const auto& c : cases)
    {
        // The failed lookup has already been reported, so the remaining rows still get their turn.
        if (!c.bound.read)
            continue;
        // Nothing has touched this row's parameter yet, so this checks the value the control took
        // on when the editor was built. The tolerance covers the step between the parameter's
        // float and the control's double for values such as 77.7.
        EXPECT_NEAR (c.bound.read(), test::plainValueOf (processor, c.parameter), 1.0e-4)
            << c.control << " at first";

        test::setPlainValue (processor, c.parameter, (float) c.fromParameter);
        EXPECT_NEAR (c.bound.read(), c.fromParameter, 1.0e-4)
            << c.control << " after " << c.parameter << " moved";

        c.bound.move (c.fromControl);
        EXPECT_NEAR (test::plainValueOf (processor, c.parameter), c.fromControl, 1.0e-4)
            << c.parameter << " after " << c.control << " moved";
    }
}

// Rows and knobs are compared index by index, so reordering the knobs in the editor fails here
// even when each caption and colour is still right.
TEST_F (Bindings, KnobsCarryTheirCaptionsAndAccentsInConstructionOrder)
{
    struct Case
    {
        const char* member;
        const char* caption;
        juce::Colour accent;
    };
    const Case cases[] = {
        { "retuneKnob", "RETUNE", Palette::cyan },        { "amountKnob", "AMOUNT", Palette::cyan },
        { "humanizeKnob", "HUMANIZE", Palette::violet },  { "formantKnob", "FORMANT", Palette::violet },
        { "transposeKnob", "TRANSPOSE", Palette::cyan },  { "mixKnob", "MIX", Palette::cyan },
        { "harmonyLevelKnob", "LEVEL", Palette::violet }, { "harmonyWidthKnob", "WIDTH", Palette::violet },
        { "gateKnob", "GATE", Palette::amber },           { "deEssKnob", "DE-ESS", Palette::amber },
        { "compressKnob", "COMPRESS", Palette::amber },   { "toneKnob", "TONE / AIR", Palette::amber },
        { "doublerKnob", "DOUBLER", Palette::cyan },      { "delayKnob", "DELAY", Palette::cyan },
        { "reverbKnob", "REVERB", Palette::cyan },
    };

    const auto knobs = Inspector::knobs (editor);
    // This has to stop the test on a mismatch, because the loop below uses the knob index to read
    // the table.
    ASSERT_EQ (knobs.size(), std::size (cases));
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ (knobs[i].name, cases[i].member);
        EXPECT_EQ (knobs[i].caption().getText(), cases[i].caption) << cases[i].member;
        EXPECT_EQ (knobs[i].slider().findColour (juce::Slider::rotarySliderFillColourId), cases[i].accent)
            << cases[i].member;
    }
}

// The binding goes by position, so a box with a missing, extra or swapped item would show one
// choice while the parameter holds another. The test pins the item count to the parameter, the
// texts to a written list and the ids to the positions.
TEST_F (Bindings, EveryBoxListsExactlyItsParametersChoices)
{
    struct Case
    {
        const char* member;
        juce::ComboBox& box;
        const char* parameter;
        juce::StringArray items;
    };
    const Case cases[] = {
        { "modeBox", controls.mode, id::tuneMode, { "Scale Lock", "MIDI Follow", "MIDI Vocoder" } },
        { "keyBox",
          controls.key,
          id::rootNote,
          { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
        { "scaleBox",
          controls.scale,
          id::scaleType,
          { "Chromatic", "Major", "Minor", "Harmonic Min", "Melodic Min", "Pentatonic Maj", "Pentatonic Min",
            "Blues", "Dorian", "Mixolydian", "Phrygian", "Lydian", "Phrygian Dom", "Custom" } },
        { "harmonyBox",
          controls.harmony,
          id::harmonyMode,
          { "Off", "Octave Down", "Octave Up", "Power 5th", "Duet 3rd", "Big Chorus", "Triad Wide" } },
        { "characterBox", controls.character, id::character, { "Clean", "Tube Warmth", "Tape", "Radio" } },
        { "delayDivBox", controls.delayDiv, id::delayDiv, { "1/4", "1/8", "1/8D", "1/16" } },
    };

    for (const auto& c : cases)
    {
        // The cast gives null if the id is unknown or belongs to a parameter of another type, and
        // the lines below dereference the result, hence the ASSERT.
        auto* choice =
            dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (c.parameter));
        ASSERT_NE (choice, nullptr) << c.parameter;
        EXPECT_EQ (c.box.getNumItems(), choice->choices.size()) << c.member << " against " << c.parameter;
        EXPECT_EQ (itemTexts (c.box), c.items) << c.member;
        // Ids start at 1 because a ComboBox uses id 0 for no selection.
        for (int i = 0; i < c.box.getNumItems(); ++i)
            EXPECT_EQ (c.box.getItemId (i), i + 1) << c.member << " item " << i;

        // The item shown is the parameter's choice at the same position.
        for (const int index : { c.box.getNumItems() - 1, 0 })
        {
            // The host-side setter takes a value from 0 to 1, so the index is converted first: for
            // the 14 scales, index 13 becomes 1.0 and index 0 becomes 0.0. Going to the last item
            // before the first makes the second step a real change.
            choice->setValueNotifyingHost (choice->convertTo0to1 ((float) index));
            EXPECT_EQ (c.box.getText(), c.items[index]) << c.member << " at choice " << index;
        }
    }
}

TEST_F (Bindings, LiveAndBypassAreTogglesAndBypassShowsRed)
{
    EXPECT_EQ (controls.live.getButtonText(), "LIVE 13ms");
    EXPECT_EQ (controls.bypass.getButtonText(), "BYPASS");
    // Both buttons are bound to on/off parameters, so a click has to flip the state by itself.
    EXPECT_TRUE (controls.live.getClickingTogglesState());
    EXPECT_TRUE (controls.bypass.getClickingTogglesState());
    // The colour is ARGB: alpha 0x52 is 82 of 255, so the lit background is about a third opaque
    // while the text is drawn in the palette's red.
    EXPECT_EQ (controls.bypass.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0x52ff5277));
    EXPECT_EQ (controls.bypass.findColour (juce::TextButton::textColourOnId), Palette::red);
}

TEST_F (Bindings, ButtonTextsAndTheContactLink)
{
    EXPECT_EQ (controls.prev.getButtonText(), "<");
    EXPECT_EQ (controls.next.getButtonText(), ">");
    EXPECT_EQ (controls.save.getButtonText(), "SAVE");
    EXPECT_EQ (controls.load.getButtonText(), "LOAD");
    // These buttons act through onClick, so a click must not flip their state. The slot button
    // does show a toggled look in slot B, but the editor sets that from the processor, as the
    // AbCompare tests check.
    for (auto* button : { &controls.prev, &controls.next, &controls.save, &controls.load, &controls.abSlot,
                          &controls.abCopy })
        EXPECT_FALSE (button->getClickingTogglesState()) << button->getButtonText();

    EXPECT_EQ (controls.link.getButtonText(), "@quillmere");
    // Passing false leaves any query parameters out of the string that is compared.
    EXPECT_EQ (controls.link.getURL().toString (false), VELQUIST_CONTACT_URL);
    EXPECT_TRUE (controls.link.getTooltip().contains (VELQUIST_CONTACT_URL)) << controls.link.getTooltip();
    EXPECT_EQ (controls.link.findColour (juce::HyperlinkButton::textColourId), Palette::cyan);
    EXPECT_EQ (controls.link.getJustificationType(), juce::Justification::centredRight);
}

TEST_F (Bindings, ChildrenAreAddedInConstructionOrderAndAllVisible)
{
    const auto expected = Inspector::childOrder (editor);
    // More children may follow the expected ones, so this asks for at least that many. It also
    // keeps the index in the loop within range.
    ASSERT_GE (editor.getNumChildComponents(), (int) expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Compares pointers, so the very same component must sit at this index. Child order is
        // also the painting order, from back to front.
        EXPECT_EQ (editor.getChildComponent ((int) i), expected[i]) << "child " << i;
        EXPECT_TRUE (expected[i]->isVisible()) << "child " << i;
    }
}

//==============================================================================
class PresetNavigation : public Bindings
{
protected:
    /** The preset's own retune speed, distinct enough between neighbours to tell them apart. */
    static float retuneOf (int preset)
    {
        return VelquistAudioProcessor::getFactoryPresets()[(size_t) preset].retuneSpeed;
    }

    // Checks the program index, the box and one applied parameter together, since each could be
    // right while another is stale. Programs count from 0 and box ids from 1, so preset 2 is id 3.
    // No timer tick happens here: the box must already be right when the click or selection
    // returns.
    void expectAt (int preset, const char* what)
    {
        EXPECT_EQ (processor.getCurrentProgram(), preset) << what;
        EXPECT_EQ (controls.preset.getSelectedId(), preset + 1) << what;
        EXPECT_EQ (controls.preset.getText(),
                   VelquistAudioProcessor::getFactoryPresets()[(size_t) preset].name)
            << what;
        EXPECT_FLOAT_EQ (test::plainValueOf (processor, id::amount),
                         VelquistAudioProcessor::getFactoryPresets()[(size_t) preset].amount)
            << what;
    }
};

TEST_F (PresetNavigation, TheBoxListsTheFactoryPresetsAndShowsTheCurrentProgram)
{
    juce::StringArray names;
    for (const auto& preset : VelquistAudioProcessor::getFactoryPresets())
        names.add (preset.name);
    EXPECT_EQ (itemTexts (controls.preset), names);
    for (int i = 0; i < controls.preset.getNumItems(); ++i)
        EXPECT_EQ (controls.preset.getItemId (i), i + 1);
    EXPECT_EQ (controls.preset.getSelectedId(), 0)
        << "a fresh processor holds the default settings, which are no preset's";
    EXPECT_EQ (controls.preset.getText(), "");

    // The second editor opens on a processor already at program 6 and gets no timer tick, so its
    // box must be filled in during construction.
    processor.setCurrentProgram (6);
    Editor another (processor);
    EXPECT_EQ (Inspector::controls (another).preset.getText(), "Hyperpop Bright");
}

TEST_F (PresetNavigation, ButtonsStepFromTheProcessorsProgramAndWrapAround)
{
    struct Case
    {
        int from;
        int direction;
        int to;
    };
    // The first two rows cross the ends of the list, 0 back to 9 and 9 on to 0; the other two take
    // a plain step each way from the middle.
    for (const auto& c : { Case{ 0, -1, 9 }, Case{ 9, +1, 0 }, Case{ 4, -1, 3 }, Case{ 4, +1, 5 } })
    {
        // The program is set behind the editor's back and the timer isn't ticked, so a step
        // counted from the box instead of the processor would land on the wrong preset.
        processor.setCurrentProgram (c.from);
        (c.direction < 0 ? controls.prev : controls.next).onClick();
        expectAt (c.to, c.direction < 0 ? "after <" : "after >");
    }
}

TEST_F (PresetNavigation, AfterAHostChangeTheButtonsStartFromTheHostsProgram)
{
    controls.preset.setSelectedId (3, juce::sendNotificationSync);
    expectAt (2, "after picking id 3 in the box");

    // The box still shows id 3, which is also where ">" lands from the host's program: the
    // preset must be applied all the same, over the knob that was moved meanwhile.
    processor.setCurrentProgram (1);
    test::setPlainValue (processor, id::amount, 12.0f);
    // A ComboBox sends no change when it is given the id it already shows. A step that relied on
    // that notification would leave amount at 12, which the amount check in expectAt would catch.
    controls.next.onClick();
    expectAt (2, "after the host chose program 1 and > was pressed");

    // The box still shows id 3, so stepping back from it would give preset 1; stepping from the
    // host's 7 gives 6.
    processor.setCurrentProgram (7);
    controls.prev.onClick();
    expectAt (6, "after the host chose program 7 and < was pressed");
}

TEST_F (PresetNavigation, ABoxChangeAppliesThePresetAndIdZeroDoesNothing)
{
    controls.preset.setSelectedId (8, juce::sendNotificationSync);
    expectAt (7, "after picking id 8");

    // Amount is moved off the preset first, so that applying preset 7 again would show up as a
    // difference from the snapshot.
    test::setPlainValue (processor, id::amount, 12.0f);
    const auto before = test::snapshotParameters (processor);
    controls.preset.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), 7);
    EXPECT_EQ (test::describeDifferences (before, test::snapshotParameters (processor)), "");
}

// A user file changes the parameters but not the current program. The box goes blank on the next
// tick, while the step buttons still count from the last factory preset.
TEST_F (PresetNavigation, LoadingAUserPresetLeavesTheBoxAndTheStepsAtTheLastFactoryPreset)
{
    const auto file = juce::File::createTempFile (".xml");
    {
        // A separate processor writes the file, so the value 12 can reach the tested processor
        // through the load alone.
        VelquistAudioProcessor other;
        test::setPlainValue (other, id::amount, 12.0f);
        ASSERT_TRUE (saveUserPresetFile (other.parameters, file));
    }
    // Id 4 is program 3, which is why > lands on program 4 at the end.
    controls.preset.setSelectedId (4, juce::sendNotificationSync);
    // The loader returns a message, and an empty one means the file was loaded.
    ASSERT_TRUE (StateLoader (processor.parameters).loadPresetFile (file).isEmpty());
    file.deleteFile();

    EXPECT_FLOAT_EQ (test::plainValueOf (processor, id::amount), 12.0f);
    editor.timerCallback();
    EXPECT_EQ (controls.preset.getSelectedId(), 0) << "the loaded settings are no factory preset";
    controls.next.onClick();
    expectAt (4, "after > from the loaded file");
}

TEST_F (PresetNavigation, TheBoxNamesOnlyAPresetWhoseSettingsAreLive)
{
    // Ticks the timer before looking, because that is where the editor compares the live settings
    // with the presets. A preset of -1 stands for none and becomes id 0.
    const auto shows = [this] (int preset, const char* what)
    {
        editor.timerCallback();
        EXPECT_EQ (controls.preset.getSelectedId(), preset + 1) << what;
    };
    shows (-1, "a fresh instance holds the defaults");

    // Choosing from the popup is a selection with notification; the first preset is chosen
    // here on a fresh instance, where the box used to show it already and ignored the choice.
    controls.preset.setSelectedId (1, juce::sendNotificationSync);
    expectAt (0, "after choosing Pop Studio");
    shows (0, "Pop Studio is live");

    test::setPlainValue (processor, id::reverb, 3.0f);
    shows (-1, "after a knob was moved");
    // The tick above cleared the box to id 0, so picking id 1 again counts as a change and is
    // notified. Reverb returns from 3 to the preset's 24.
    controls.preset.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (test::plainValueOf (processor, id::reverb), 24.0f)
        << "choosing Pop Studio again applies it";

    processor.setCurrentProgram (5);
    shows (5, "after the host's program change");

    // Swapping slots replaces the live values, so the box must follow the values now in use, not
    // the program chosen before the swap.
    controls.abSlot.onClick();
    shows (-1, "slot B holds the starting settings");
    controls.abSlot.onClick();
    shows (5, "slot A holds R&B Smooth again");

    // A restored state whose values are a preset's, whatever its saved index says.
    {
        VelquistAudioProcessor other;
        other.applyFactoryPreset (2);
        juce::MemoryBlock blob;
        other.getStateInformation (blob);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }
    shows (2, "after restoring a state that holds Big Chorus");

    const auto file = juce::File::createTempFile (".xml");
    {
        VelquistAudioProcessor other;
        // Nothing selects program 8 on the tested processor. The box can name it after the load
        // only by matching the values.
        other.applyFactoryPreset (8);
        ASSERT_TRUE (saveUserPresetFile (other.parameters, file));
    }
    ASSERT_TRUE (StateLoader (processor.parameters).loadPresetFile (file).isEmpty());
    file.deleteFile();
    shows (8, "after loading a file that holds Radio Hook");
    EXPECT_EQ (controls.preset.getText(), "Radio Hook");
}

//==============================================================================
class AbCompare : public Bindings
{
protected:
    // The slot button names the live slot, while the copy button names the direction from the live
    // slot to the other, so both texts must change together.
    void expectSlot (bool slotB, const char* what)
    {
        EXPECT_EQ (processor.isAbSlotB(), slotB) << what;
        EXPECT_EQ (controls.abSlot.getButtonText(), slotB ? "SLOT B" : "SLOT A") << what;
        EXPECT_EQ (controls.abSlot.getToggleState(), slotB) << what;
        EXPECT_EQ (controls.abCopy.getButtonText(), slotB ? "B->A" : "A->B") << what;
    }

    // Base class members are built first, so this is taken after the editor is attached and before
    // the test body changes anything.
    const test::ParameterSnapshot initial = test::snapshotParameters (processor);
};

TEST_F (AbCompare, TheSlotButtonSwapsTheEditedSettingsWithTheInitialOnes)
{
    expectSlot (false, "at construction");
    EXPECT_FALSE (controls.abSlot.getClickingTogglesState());

    // The returned snapshot records the edited values, which must come back unchanged after two
    // presses.
    const auto edited = test::setNonDefaultValues (processor, 3);
    controls.abSlot.onClick();
    expectSlot (true, "after the first press");
    EXPECT_EQ (test::describeDifferences (initial, test::snapshotParameters (processor)), "");

    controls.abSlot.onClick();
    expectSlot (false, "after the second press");
    EXPECT_EQ (test::describeDifferences (edited, test::snapshotParameters (processor)), "");
}

TEST_F (AbCompare, AfterCopyingBothSlotsHoldTheSameSettings)
{
    const auto edited = test::setNonDefaultValues (processor, 5);
    // Copying must leave the live slot as it is, so A stays selected and B receives the edited
    // values. The next press shows them in B.
    controls.abCopy.onClick();
    expectSlot (false, "after A->B");

    controls.abSlot.onClick();
    expectSlot (true, "after the slot press");
    EXPECT_EQ (test::describeDifferences (edited, test::snapshotParameters (processor)), "");

    // From slot B the copy goes the other way; a knob moved there travels to A.
    test::setPlainValue (processor, id::reverb, 3.0f);
    // Reverb was set to 3 while B was live; the copy writes it to A, and the press then makes A
    // live, where it must still read 3.
    controls.abCopy.onClick();
    controls.abSlot.onClick();
    expectSlot (false, "back in A");
    EXPECT_FLOAT_EQ (test::plainValueOf (processor, id::reverb), 3.0f);
}

TEST_F (AbCompare, ANewEditorShowsTheLiveSlot)
{
    controls.abSlot.onClick();
    // The live slot is kept in the processor, so an editor opened later must read it there and not
    // start at slot A.
    Editor another (processor);
    const auto anotherControls = Inspector::controls (another);
    EXPECT_EQ (anotherControls.abSlot.getButtonText(), "SLOT B");
    EXPECT_TRUE (anotherControls.abSlot.getToggleState());
    EXPECT_EQ (anotherControls.abCopy.getButtonText(), "B->A");
}

} // namespace
} // namespace velquist
