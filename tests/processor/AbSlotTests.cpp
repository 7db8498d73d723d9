#include "processor/VelquistAudioProcessor.h"
#include "support/ParameterSnapshot.h"

#include <gtest/gtest.h>

using namespace velquist;

TEST (AbSlots, FirstSwitchLoadsTheDefaultsAndASecondBringsTheEditsBack)
{
    VelquistAudioProcessor processor;
    const auto defaults = test::snapshotParameters (processor);
    processor.applyFactoryPreset (2);
    const auto edited = test::setNonDefaultValues (processor, 51);
    ASSERT_FALSE (processor.isAbSlotB());

    processor.switchAbSlot();
    EXPECT_TRUE (processor.isAbSlotB());
    EXPECT_EQ (test::describeDifferences (defaults, test::snapshotParameters (processor)), "");

    // Edits on slot B stay with slot B.
    test::setPlainValue (processor, "mix", 12.0f);
    auto slotB = defaults;
    slotB["mix"] = 12.0f;

    processor.switchAbSlot();
    EXPECT_FALSE (processor.isAbSlotB());
    EXPECT_EQ (test::describeDifferences (edited, test::snapshotParameters (processor)), "");

    processor.switchAbSlot();
    EXPECT_TRUE (processor.isAbSlotB());
    EXPECT_EQ (test::describeDifferences (slotB, test::snapshotParameters (processor)), "");

    // The factory preset index belongs to neither slot.
    EXPECT_EQ (processor.getCurrentProgram(), 2);
}

TEST (AbSlots, CopyThenSwitchFlipsOnlyTheSlot)
{
    VelquistAudioProcessor processor;
    const auto edited = test::setNonDefaultValues (processor, 52);
    processor.copyLiveStateToOtherAbSlot();

    // The copy is a snapshot: later edits of the live slot do not reach it.
    test::setPlainValue (processor, "reverb", 3.0f);
    processor.switchAbSlot();
    EXPECT_TRUE (processor.isAbSlotB());
    EXPECT_EQ (test::describeDifferences (edited, test::snapshotParameters (processor)), "");

    processor.copyLiveStateToOtherAbSlot();
    processor.switchAbSlot();
    EXPECT_FALSE (processor.isAbSlotB());
    EXPECT_EQ (test::describeDifferences (edited, test::snapshotParameters (processor)), "");
}

TEST (AbSlots, SlotsSurviveAStateRestoreOfTheLiveSlot)
{
    VelquistAudioProcessor donor;
    const auto restored = test::setNonDefaultValues (donor, 53);
    juce::MemoryBlock blob;
    donor.getStateInformation (blob);

    VelquistAudioProcessor processor;
    const auto defaults = test::snapshotParameters (processor);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    processor.switchAbSlot();
    EXPECT_EQ (test::describeDifferences (defaults, test::snapshotParameters (processor)), "");
    processor.switchAbSlot();
    EXPECT_EQ (test::describeDifferences (restored, test::snapshotParameters (processor)), "");
}
