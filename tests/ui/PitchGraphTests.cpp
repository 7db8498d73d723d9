#include "processor/VelquistAudioProcessor.h"
#include "support/ComponentPixels.h"
#include "ui/PitchGraphComponent.h"

#include <gtest/gtest.h>
#include <vector>

namespace velquist
{
namespace
{

PitchFrame voicedFrame (float correctedMidi, float centsOff = 0.0f)
{
    PitchFrame frame;
    frame.detectedMidi = correctedMidi + centsOff * 0.01f;
    frame.correctedMidi = correctedMidi;
    frame.noteMidi = std::round (correctedMidi);
    frame.noteNumber = (int) std::round (correctedMidi);
    frame.centsOff = centsOff;
    frame.voiced = true;
    return frame;
}

/** Frames whose noteNumber is their index, so that the taken ones can be told apart. */
std::vector<PitchFrame> numberedFrames (int count)
{
    std::vector<PitchFrame> frames ((size_t) count);
    for (int i = 0; i < count; ++i)
        frames[(size_t) i].noteNumber = i;
    return frames;
}

class PitchGraph : public testing::Test
{
protected:
    void take (const std::vector<PitchFrame>& frames)
    {
        graph.takeFrames (frames.data(), (int) frames.size());
    }

    VelquistAudioProcessor processor;
    PitchGraphComponent graph{ processor };
};

TEST_F (PitchGraph, EachTickTakesAboutThreeOfItsFrames)
{
    struct Case
    {
        int delivered;
        std::vector<int> taken;
    };
    const Case cases[] = {
        { 64, { 0, 21, 42, 63 } }, { 6, { 0, 2, 4 } }, { 5, { 0, 1, 2, 3, 4 } }, { 1, { 0 } },
        { 9, { 0, 3, 6 } },
    };
    for (const auto& c : cases)
    {
        PitchGraphComponent fresh (processor);
        const auto frames = numberedFrames (c.delivered);
        fresh.takeFrames (frames.data(), c.delivered);

        ASSERT_EQ (fresh.getHistoryWriteIndex(), (int) c.taken.size()) << c.delivered << " frames delivered";
        for (size_t k = 0; k < c.taken.size(); ++k)
            EXPECT_EQ (fresh.getHistoryEntry ((int) k).noteNumber, c.taken[k])
                << "entry " << k << " of " << c.delivered << " frames delivered";
    }
}

TEST_F (PitchGraph, HistoryWrapsAfter220Entries)
{
    const auto frames = numberedFrames (5);
    for (int tick = 0; tick < 44; ++tick)
        take (frames);
    EXPECT_EQ (graph.getHistoryWriteIndex(), 0);
    take (frames);
    EXPECT_EQ (graph.getHistoryWriteIndex(), 5);
}

TEST_F (PitchGraph, EveryOtherIdleTickAddsOneEmptyEntry)
{
    // The processor's ring is empty: every pull is an idle tick.
    graph.pullFrames();
    EXPECT_EQ (graph.getHistoryWriteIndex(), 0) << "one empty tick adds nothing";
    graph.pullFrames();
    ASSERT_EQ (graph.getHistoryWriteIndex(), 1);
    const auto& entry = graph.getHistoryEntry (0);
    EXPECT_FALSE (entry.voiced);
    EXPECT_EQ (entry.noteNumber, 60);
    EXPECT_EQ (entry.detectedMidi, 0.0f);

    // A delivery resets the count, so the next single empty tick adds nothing.
    graph.pullFrames();
    take ({ voicedFrame (64.0f) });
    EXPECT_EQ (graph.getHistoryWriteIndex(), 2);
    graph.pullFrames();
    EXPECT_EQ (graph.getHistoryWriteIndex(), 2);
    graph.pullFrames();
    EXPECT_EQ (graph.getHistoryWriteIndex(), 3);
}

TEST_F (PitchGraph, ViewCentreFollowsVoicedPitchBySixPercentPerTakenFrame)
{
    EXPECT_FLOAT_EQ (graph.getViewCentreMidi(), 60.0f);
    take ({ voicedFrame (69.0f) });
    EXPECT_NEAR (graph.getViewCentreMidi(), 60.54f, 1.0e-4f);

    for (int i = 1; i < 35; ++i)
        take ({ voicedFrame (69.0f) });
    EXPECT_GT (69.0f - graph.getViewCentreMidi(), 1.0f) << "after 35 frames";
    take ({ voicedFrame (69.0f) });
    EXPECT_LT (69.0f - graph.getViewCentreMidi(), 1.0f) << "after 36 frames";
}

TEST_F (PitchGraph, OnlyVoicedPitchesInsideTheWindowMoveTheViewAndTheCents)
{
    take ({ voicedFrame (62.0f, 40.0f) });
    const float centre = graph.getViewCentreMidi();
    const float cents = graph.getSmoothedCents();
    ASSERT_NE (centre, 60.0f);

    auto unvoiced = voicedFrame (70.0f, 30.0f);
    unvoiced.voiced = false;
    for (const auto& frame : { voicedFrame (110.0f, 30.0f), voicedFrame (20.0f, 30.0f),
                               voicedFrame (24.0f, 30.0f), voicedFrame (108.0f, 30.0f), unvoiced })
    {
        take ({ frame });
        EXPECT_EQ (graph.getViewCentreMidi(), centre) << "corrected " << frame.correctedMidi;
        EXPECT_EQ (graph.getSmoothedCents(), cents) << "corrected " << frame.correctedMidi;
    }
    EXPECT_EQ (graph.getHistoryWriteIndex(), 6) << "the frames are still kept for drawing";
}

TEST_F (PitchGraph, CentsAreSmoothedByAQuarterPerTakenFrame)
{
    take ({ voicedFrame (60.0f, 40.0f) });
    EXPECT_NEAR (graph.getSmoothedCents(), 10.0f, 1.0e-5f);
    take ({ voicedFrame (60.0f, 40.0f) });
    EXPECT_NEAR (graph.getSmoothedCents(), 17.5f, 1.0e-5f);
    take ({ voicedFrame (60.0f, -20.0f) });
    EXPECT_NEAR (graph.getSmoothedCents(), 8.125f, 1.0e-5f);
}

TEST (NoteNameWithOctave, NamesTheOctaveFromMiddleCAsFour)
{
    const std::pair<int, const char*> cases[] = { { 60, "C4" }, { 69, "A4" },  { 0, "C-1" }, { 11, "B-1" },
                                                  { 12, "C0" }, { 127, "G9" }, { 61, "C#4" } };
    for (const auto& [note, name] : cases)
        EXPECT_EQ (noteNameWithOctave (note), juce::String (name)) << "note " << note;
}

//==============================================================================
class PitchGraphPainting : public PitchGraph
{
protected:
    PitchGraphPainting() { graph.setSize (982, 278); }

    juce::Image paint() { return test::renderComponent (graph, juce::Colours::magenta); }

    // At 982 x 278 the plot is (44, 6, 932, 266) and the window 47.5-72.5: y(n) = 272 - 10.64 (n - 47.5).
    static constexpr int clearX = 300; // no time grid line, no legend, no status box
    const juce::Colour plotBackground{ 0xff080a10 };
};

TEST_F (PitchGraphPainting, LanesMarkTheScaleAndCIsBrighter)
{
    const auto image = paint();
    EXPECT_TRUE (test::pixelNear (image, clearX, 136, test::over (plotBackground, 0x1400e5ff), 1))
        << "C4 lane";
    EXPECT_TRUE (test::pixelNear (image, clearX, 139, juce::Colour (0xff50596b), 1)) << "C4 line";
    EXPECT_TRUE (test::pixelNear (image, clearX, 114, test::over (plotBackground, 0x0a00e5ff), 1))
        << "D4 lane";
    EXPECT_TRUE (test::pixelNear (image, clearX, 118,
                                  test::over (test::over (plotBackground, 0x0a00e5ff), 0x61253047), 1))
        << "D4 line over its lane";
    EXPECT_TRUE (test::pixelNear (image, clearX, 125, plotBackground, 0)) << "C#4, out of the scale: no lane";
    EXPECT_TRUE (test::pixelNear (image, 3, 139, plotBackground, 0)) << "lanes stay inside the plot";
}

TEST_F (PitchGraphPainting, CorrectedPitchIsDrawnInCyanAndBreaksOnUnvoicedEntries)
{
    // 220 voiced entries at C4 (five frames per tick are all taken), then none.
    std::vector<PitchFrame> tick (5, voicedFrame (60.0f));
    for (int i = 0; i < 44; ++i)
        take (tick);

    auto image = paint();
    for (const int x : { 100, 600, 970 })
        EXPECT_TRUE (test::pixelNear (image, x, 138, juce::Colour (0xff00e5ff), 2)) << "trace at x " << x;

    // The newest 20 entries unvoiced: from k = 200 on, x > 895, the trace stops.
    std::vector<PitchFrame> silence (5);
    for (int i = 0; i < 4; ++i)
        take (silence);
    image = paint();
    EXPECT_TRUE (test::pixelNear (image, 940, 138, test::over (plotBackground, 0x1400e5ff), 1))
        << "no trace over the unvoiced entries, only the C4 lane";
    EXPECT_TRUE (test::pixelNear (image, 600, 138, juce::Colour (0xff00e5ff), 2)) << "older voiced entries";
}

} // namespace
} // namespace velquist
