/*
 * Checks that the processor's two parameter slots keep separate values, copy one way on request
 * and both take over a restored session. Each test takes a snapshot of the parameters, switches,
 * copies or restores, and compares a new snapshot with the expected one; an empty text from the
 * comparison means no difference. The processor carries its state from step to step, so the order
 * of calls within a test matters.
 */
#include "processor/VelquistAudioProcessor.h"
#include "support/ParameterSnapshot.h"
#include "support/ProcessorHarness.h"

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
    // Slot B should hold the defaults with only mix changed, so an edit leaking over from slot A
    // would show as a further difference.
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

    // Now the copy goes from B to A. Slot A still held reverb at 3 from the edit above, so without
    // this copy the switch back would not match the edited snapshot.
    processor.copyLiveStateToOtherAbSlot();
    processor.switchAbSlot();
    EXPECT_FALSE (processor.isAbSlotB());
    EXPECT_EQ (test::describeDifferences (edited, test::snapshotParameters (processor)), "");
}

TEST (AbSlots, BothSlotsStartFromARestoredSession)
{
    // The saved session has every switch flipped (LIVE off, BYPASS on, custom notes) and the
    // key, scale and tune mode moved.
    VelquistAudioProcessor donor;
    const auto session = test::setNonDefaultValues (donor, 53);
    // These two guard the setup: the latency checks below are made for a session saved with
    // lowLatency off.
    ASSERT_EQ (session.at ("lowLatency"), 0.0f);
    ASSERT_EQ (session.at ("bypass"), 1.0f);
    juce::MemoryBlock blob;
    donor.getStateInformation (blob);

    const struct
    {
        const char* what;
        bool otherSlotEdited;
    } cases[] = { { "a fresh instance", false }, { "an instance whose other slot held older edits", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::ProcessorHarness harness (2, 2);
        harness.prepare();
        auto& processor = harness.processor;
        if (c.otherSlotEdited)
        {
            // Leaves older values in the slot that is not live. If the restore replaced the live
            // slot alone, the first switch would bring these back instead of the session.
            test::setNonDefaultValues (processor, 54);
            processor.copyLiveStateToOtherAbSlot();
        }

        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        ASSERT_EQ (test::describeDifferences (session, test::snapshotParameters (processor)), "");
        EXPECT_EQ (processor.getLatencySamples(), 1032);

        // The test does not fix which slot is live after a restore, only that a press moves to the
        // other one.
        const bool slotB = processor.isAbSlotB();
        processor.switchAbSlot();
        EXPECT_NE (processor.isAbSlotB(), slotB);
        EXPECT_EQ (test::describeDifferences (session, test::snapshotParameters (processor)), "")
            << "the first SLOT press after the restore";
        // Processes one block of 512 zeros, so that a latency change made during processing, and
        // not in the switch itself, would show too.
        harness.run ({ std::vector<float> (512, 0.0f) });
        EXPECT_EQ (processor.getLatencySamples(), 1032) << "after the first SLOT press";

        processor.switchAbSlot();
        EXPECT_EQ (test::describeDifferences (session, test::snapshotParameters (processor)), "");
    }
}
