/*
 * Checks the pitch graph in two ways: by the numbers it keeps while taking frames, and by the
 * pixels it paints. Frames come in either directly through takeFrames, which lets a test choose
 * every value, or through pullFrames, which empties the processor's ring and counts ticks that
 * bring nothing. Taken frames fill a history of 220 entries and, when voiced, move the view and
 * the smoothed cents. The painting tests depend on this, because the row where a note is drawn
 * follows from the view centre and span at that moment.
 */
#include "processor/ParameterIds.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/ComponentPixels.h"
#include "support/ProcessorHarness.h"
#include "support/TestSignals.h"
#include "ui/PitchGraphComponent.h"

#include <gtest/gtest.h>
#include <vector>

namespace velquist
{
namespace
{

// The cents are measured from the corrected pitch to the sung one: 60 with +40 cents gives a
// detected pitch of 60.4, so a positive value means the voice is sharp.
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
        // Goes round the processor's ring, so one call counts as one tick's delivery.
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
    // The expected lists follow a step of a third of the frames, rounded down but at least 1. For
    // 64 frames the step is 21, which reaches 63 and so gives four entries; for 5 it is 1, so all
    // are taken.
    const Case cases[] = {
        { 64, { 0, 21, 42, 63 } }, { 6, { 0, 2, 4 } }, { 5, { 0, 1, 2, 3, 4 } }, { 1, { 0 } },
        { 9, { 0, 3, 6 } },
    };
    for (const auto& c : cases)
    {
        // A new graph starts writing at 0, so its write index equals the number of entries taken.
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
    // All five frames of such a tick are kept, so 44 ticks fill exactly 220 entries and the index
    // returns to 0.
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
    // One idle tick has just been counted. Without the reset, the single pull after this delivery
    // would be the second idle one and would add an entry straight away.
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
    // The view moves 6 % of the distance: 60 + 0.06 x 9 = 60.54.
    EXPECT_NEAR (graph.getViewCentreMidi(), 60.54f, 1.0e-4f);

    for (int i = 1; i < 35; ++i)
        take ({ voicedFrame (69.0f) });
    // The distance left after n frames is 9 x 0.94^n, which is about 1.03 after 35 frames and 0.97
    // after 36. The two checks together pin the rate closely.
    EXPECT_GT (69.0f - graph.getViewCentreMidi(), 1.0f) << "after 35 frames";
    take ({ voicedFrame (69.0f) });
    EXPECT_LT (69.0f - graph.getViewCentreMidi(), 1.0f) << "after 36 frames";
}

TEST_F (PitchGraph, OnlyVoicedPitchesInsideTheWindowMoveTheViewAndTheCents)
{
    take ({ voicedFrame (62.0f, 40.0f) });
    const float centre = graph.getViewCentreMidi();
    const float cents = graph.getSmoothedCents();
    // The view must have left its starting value, or the checks below could pass on a graph that
    // follows nothing.
    ASSERT_NE (centre, 60.0f);

    auto unvoiced = voicedFrame (70.0f, 30.0f);
    unvoiced.voiced = false;
    // The pitches 24 and 108 are themselves outside: a frame counts only when it lies strictly
    // between them. The last frame has a usable pitch but is not voiced.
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
    // Each frame closes a quarter of the gap: 0 to 40 gives 10, then 30 x 0.25 more gives 17.5,
    // and then -37.5 x 0.25 brings it down to 8.125.
    EXPECT_NEAR (graph.getSmoothedCents(), 10.0f, 1.0e-5f);
    take ({ voicedFrame (60.0f, 40.0f) });
    EXPECT_NEAR (graph.getSmoothedCents(), 17.5f, 1.0e-5f);
    take ({ voicedFrame (60.0f, -20.0f) });
    EXPECT_NEAR (graph.getSmoothedCents(), 8.125f, 1.0e-5f);
}

TEST (NoteNameWithOctave, NamesTheOctaveFromMiddleCAsFour)
{
    // The octave is the note divided by 12, rounded down, less one: 60 gives 5 - 1 = 4, and 11
    // gives 0 - 1 = -1.
    const std::pair<int, const char*> cases[] = { { 60, "C4" }, { 69, "A4" },  { 0, "C-1" }, { 11, "B-1" },
                                                  { 12, "C0" }, { 127, "G9" }, { 61, "C#4" } };
    for (const auto& [note, name] : cases)
        EXPECT_EQ (noteNameWithOctave (note), juce::String (name)) << "note " << note;
}

TEST (PitchGraphReadout, ShiftIsTheCorrectionAppliedFromTheSungPitchToTheNote)
{
    // A 430 Hz voice, 40 cents below A4, raised to A4 by the real processor: the shift is +40.
    test::ProcessorHarness harness (1, 2);
    harness.prepare();
    // With every semitone allowed, the nearest target is A4. Speed 0 and amount 100 then bring the
    // voice fully onto it, so the shift equals the whole distance.
    harness.setParameter (ParameterIds::scaleType, 0.0f); // Chromatic
    harness.setParameter (ParameterIds::retuneSpeed, 0.0f);
    harness.setParameter (ParameterIds::amount, 100.0f);
    PitchGraphComponent graph (harness.processor);

    const auto voice = test::makeSine (430.0, 48000.0, 48000);
    // Only whole blocks are run: 62 fit into 48000 samples and the last 384 samples are left out.
    // Pulling after each block keeps the graph level with the processor.
    for (int start = 0; start + 768 <= (int) voice.size(); start += 768)
    {
        harness.run ({ std::vector<float> (voice.begin() + start, voice.begin() + start + 768) });
        graph.pullFrames();
    }

    const auto& target = harness.processor.getCurrentTarget();
    ASSERT_EQ (target.noteNumber, 69);
    ASSERT_GT (target.correctedMidi, target.detectedMidi) << "the voice is raised";
    EXPECT_EQ (graph.getStatusReadout(), "SHIFT +40 ct");

    // No frame is pulled after this change, so the readout must not wait for one before it reports
    // the bypass.
    harness.setParameter (ParameterIds::bypass, 1.0f);
    EXPECT_EQ (graph.getStatusReadout(), "BYPASSED: NO SHIFT") << "bypassed, nothing is shifted";
}

TEST_F (PitchGraph, EveryVoiceStaysInsideTheWindowWithAMargin)
{
    struct Case
    {
        const char* what;
        std::vector<float> leads; // sung in turn, 60 frames each
        std::vector<float> intervals;
    };
    const Case cases[] = {
        { "octave up", { 60.0f }, { 12.0f } },
        { "octave down", { 60.0f }, { -12.0f } },
        { "octave up, the lead leaping up a fifth", { 60.0f, 67.0f }, { 12.0f } },
        { "octave down, the lead falling a fifth", { 60.0f, 53.0f }, { -12.0f } },
        { "both octaves", { 60.0f }, { -12.0f, 12.0f } },
        { "lead alone, leaping an octave", { 48.0f, 72.0f }, {} },
    };
    for (const auto& c : cases)
    {
        // One graph lives through all the leads of a case, so the second lead arrives as a leap in
        // a view settled on the first.
        PitchGraphComponent fresh (processor);
        for (const float lead : c.leads)
        {
            auto frame = voicedFrame (lead);
            frame.harmonyCount = (int) c.intervals.size();
            for (size_t j = 0; j < c.intervals.size(); ++j)
                frame.harmonyMidi[j] = lead + c.intervals[j];
            // The margin is checked after every single frame, the first one after a leap included,
            // so a view that only glides after the voice would fail.
            for (int i = 0; i < 60; ++i)
            {
                fresh.takeFrames (&frame, 1);
                // The starting window, 60 plus and minus 12.5, ends at 72.5. A harmony at 72 would
                // have only half a semitone above it, so the view has to move or widen.
                const float low = fresh.getViewCentreMidi() - fresh.getViewSpanSemitones() * 0.5f;
                const float high = fresh.getViewCentreMidi() + fresh.getViewSpanSemitones() * 0.5f;
                for (float voice : c.intervals)
                {
                    // The loop variable is a copy of the interval, and adding the lead turns it
                    // into the harmony's pitch.
                    voice += lead;
                    ASSERT_GE (voice - low, 2.0f) << c.what << ", frame " << i << " of lead " << lead;
                    ASSERT_GE (high - voice, 2.0f) << c.what << ", frame " << i << " of lead " << lead;
                }
                ASSERT_GE (lead - low, 2.0f) << c.what << ", frame " << i << " of lead " << lead;
                ASSERT_GE (high - lead, 2.0f) << c.what << ", frame " << i << " of lead " << lead;
            }
        }
    }
}

TEST (PitchGraphIdle, TheNoteGoesOutWhenNoFrameComesForHalfASecond)
{
    VelquistAudioProcessor processor;
    PitchGraphComponent graph (processor);
    EXPECT_TRUE (graph.isAudioIdle()) << "no audio yet";

    // Stands in for the last values an audio thread would leave behind. They stay set to the end,
    // so only the absence of frames can make the note go out.
    processor.displayVoiced = true;
    processor.displayNoteNumber = 69;
    const auto frame = voicedFrame (69.0f);
    graph.takeFrames (&frame, 1);
    EXPECT_FALSE (graph.isAudioIdle());
    EXPECT_EQ (graph.getStatusReadout(), "SHIFT +0 ct");

    // The device stops: the fields keep their last values, but no frame comes any more.
    int ticks = 0;
    // Every pull finds the ring empty. The limit of 100 makes a graph that never goes idle fail
    // the check below instead of looping for ever.
    for (; ticks < 100 && !graph.isAudioIdle(); ++ticks)
        graph.pullFrames();
    // Twenty ticks are 320 ms. A host block of 8192 samples at 48 kHz lasts 171 ms, about eleven
    // ticks, and must not look like silence.
    EXPECT_GE (ticks, 20) << "large host blocks leave gaps of several ticks between frames";
    EXPECT_LE (ticks, 40) << "about half a second at 16 ms per tick";
    EXPECT_EQ (graph.getStatusReadout(), "SING TO TUNE");
}

//==============================================================================
class PitchGraphPainting : public PitchGraph
{
protected:
    // The size is fixed because the tests below name their pixels by absolute coordinates.
    PitchGraphPainting() { graph.setSize (982, 278); }

    // Rendered over magenta, which the graph does not use, so a spot left unpainted cannot pass
    // for its background.
    juce::Image paint() { return test::renderComponent (graph, juce::Colours::magenta); }

    // At 982 x 278 the plot is (44, 6, 932, 266) and the window 47.5-72.5: y(n) = 272 - 10.64 (n - 47.5).
    static constexpr int clearX = 300; // no time grid line, no legend, no status box
    const juce::Colour plotBackground{ 0xff080a10 };
};

TEST_F (PitchGraphPainting, LanesMarkTheScaleAndCIsBrighter)
{
    // A lane reaches half a semitone, 5.3 rows, to either side of its note. C4 lies at row 139 and
    // D4 at about 118, so rows 136 and 114 show the lane without the line. Row 125 belongs to C
    // sharp, which the default C minor leaves out.
    const auto image = paint();
    EXPECT_TRUE (test::pixelNear (image, clearX, 136, test::over (plotBackground, 0x1400e5ff), 1))
        << "C4 lane";
    EXPECT_TRUE (test::pixelNear (image, clearX, 139, juce::Colour (0xff50596b), 1)) << "C4 line";
    EXPECT_TRUE (test::pixelNear (image, clearX, 114, test::over (plotBackground, 0x0a00e5ff), 1))
        << "D4 lane";
    // The expected colour is blended in painting order, first the lane over the background and
    // then the translucent line over the lane.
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
    // Row 138 is just above the centre of C4 at 139, where the trace covers both the lane and its
    // line.
    for (const int x : { 100, 600, 970 })
        EXPECT_TRUE (test::pixelNear (image, x, 138, juce::Colour (0xff00e5ff), 2)) << "trace at x " << x;

    // The newest 20 entries unvoiced: from k = 200 on, x > 895, the trace stops.
    std::vector<PitchFrame> silence (5);
    // Default frames are unvoiced. Twenty of them push out the twenty oldest entries, and the rest
    // of the trace moves left.
    for (int i = 0; i < 4; ++i)
        take (silence);
    image = paint();
    EXPECT_TRUE (test::pixelNear (image, 940, 138, test::over (plotBackground, 0x1400e5ff), 1))
        << "no trace over the unvoiced entries, only the C4 lane";
    EXPECT_TRUE (test::pixelNear (image, 600, 138, juce::Colour (0xff00e5ff), 2)) << "older voiced entries";
}

/** Whether any pixel of the rectangle is within tolerance of the colour. */
bool anyPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test::pixelNear (image, x, y, colour, tolerance))
                return true;
    return false;
}

TEST_F (PitchGraphPainting, BypassedTheGraphShowsTheInputAsTheOutput)
{
    auto* bypass = processor.parameters.getParameter (ParameterIds::bypass);
    // Sung 40 cents sharp of C4, corrected to C4.
    const std::vector<PitchFrame> tick (5, voicedFrame (60.0f, 40.0f));
    const juce::Colour cyan (0xff00e5ff), red (0xffff5277);
    // The spot in the legend where the word for the output stands, TUNED or BYPASSED depending on
    // the state.
    const juce::Rectangle<int> tunedLegend (100, 12, 48, 14);

    for (const bool bypassed : { false, true })
    {
        bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
        // Built after the parameter is set, so its whole history is taken in one bypass state.
        PitchGraphComponent fresh (processor);
        fresh.setSize (982, 278);
        for (int i = 0; i < 44; ++i)
            fresh.takeFrames (tick.data(), (int) tick.size());
        const auto image = test::renderComponent (fresh, juce::Colours::magenta);
        // The plot is 266 pixels high and ends at row 272. The corrected pitch stays on 60, so
        // with the window 47.5 to 72.5 C4 falls on row 139 and the input at 60.4 on row 135.
        const auto yOf = [&fresh] (float midi)
        {
            const float low = fresh.getViewCentreMidi() - fresh.getViewSpanSemitones() * 0.5f;
            return juce::roundToInt (272.0f - 266.0f * (midi - low) / fresh.getViewSpanSemitones());
        };

        // Comparing with !bypassed tests both directions: the cyan trace must be there normally
        // and must be gone in bypass.
        EXPECT_EQ (test::pixelNear (image, 600, yOf (60.0f), cyan, 2), !bypassed)
            << "the tuned trace, bypassed " << bypassed;
        // Small text is smoothed at its edges and may hardly reach its full colour, hence the wide
        // tolerance.
        EXPECT_EQ (anyPixelNear (image, tunedLegend, cyan, 40), !bypassed) << "TUNED in the legend";
        EXPECT_EQ (anyPixelNear (image, tunedLegend, red, 40), bypassed) << "BYPASSED in the legend";
        // The thin input trace is spread over two rows: violet in hue, not in full strength.
        bool inputDrawn = false;
        for (int y = yOf (60.4f) - 2; y <= yOf (60.4f) + 2; ++y)
        {
            // Cyan has no red at all, so the tuned trace cannot be mistaken for the input here.
            const auto c = image.getPixelAt (600, y);
            inputDrawn = inputDrawn || (c.getBlue() > 0x80 && c.getRed() > 0x40 && c.getGreen() < c.getRed());
        }
        EXPECT_TRUE (inputDrawn) << "the input, bypassed " << bypassed;
    }
}

TEST (PitchGraphLabels, LabelsNeverTouchAtTheSmallestEditorSize)
{
    // At 980 x 620 the graph is 842 x 218: lanes 8.2 pixels apart, closer than a label is high.
    VelquistAudioProcessor processor;
    PitchGraphComponent graph (processor);
    graph.setSize (842, 218);
    // Both scales run on the same graph, so its labels must also follow a change of scale.
    for (const float scale : { 0.0f, 2.0f }) // Chromatic, then C minor with its neighbouring notes
    {
        auto* scaleType = processor.parameters.getParameter (ParameterIds::scaleType);
        scaleType->setValueNotifyingHost (scaleType->convertTo0to1 (scale));
        const auto image = test::renderComponent (graph, juce::Colours::magenta);

        // Rows of the label column with text on them, in runs: one label's glyphs are at most 9
        // rows high, and two labels must leave at least a clear row between them.
        const juce::Colour background (0xff080a10);
        std::vector<std::pair<int, int>> runs;
        // The rows cover the plot's height, and the columns stay left of the plot, which begins at
        // 44. A row that touches the last run extends it and any other starts a new one: text on
        // rows 20 to 22 and 24 gives the runs 20-22 and 24-24.
        for (int y = 6; y < 212; ++y)
        {
            bool text = false;
            for (int x = 6; x < 42 && !text; ++x)
                text = !test::pixelNear (image, x, y, background, 24);
            if (text && !runs.empty() && runs.back().second == y - 1)
                runs.back().second = y;
            else if (text)
                runs.emplace_back (y, y);
        }
        // An empty label column would pass the height check below without comparing anything, so a
        // minimum number of runs is required first.
        ASSERT_GE (runs.size(), 6u) << "scale " << scale << ": the Cs and other labels are drawn";
        // The limit of 10 allows one row more than a label's 9. Two labels that touched would form
        // a run well above it.
        for (const auto& [top, bottom] : runs)
            EXPECT_LE (bottom - top + 1, 10)
                << "scale " << scale << ": labels run together at rows " << top << "-" << bottom;
    }
}

} // namespace
} // namespace velquist
