// Recorded voices through the whole processor at its hardest correction: the soundfont's sampled
// "oo" played by fluidsynth with known detunes, measured frame by frame against the notes.
// Skipped where fluidsynth or the soundfont is not installed (scripts/install-deps.sh installs both).

#include "support/RecordedVoices.h"

#include <gtest/gtest.h>

namespace
{
namespace rec = velquist::test::recorded;

const rec::Take& takeNamed (const char* prefix)
{
    static const auto takes = rec::standardTakes();
    for (const auto& take : takes)
        if (take.name.rfind (prefix, 0) == 0)
            return take;
    return takes.front();
}

// Low notes (C3-G3) carry four to eight harmonics under the shifter's mark filter; on a recorded
// voice their phases drift, the marks jumped between crests of a period, and the corrected
// notes scattered by tens of cents, split into alternate periods (frames an octave down) and
// took up to 0.6 s to settle.
TEST (RecordedVoices, LowNotesAtHardSettingsHoldTheirNoteAndOctave)
{
    const auto reason = rec::unavailableReason();
    if (reason.isNotEmpty())
        GTEST_SKIP() << "recorded voices cannot be made here: " << reason;
    const double rate = 48000.0;
    const auto& take = takeNamed ("low");
    const auto input = rec::render (take, rate);
    ASSERT_FALSE (input.empty()) << "fluidsynth made no audio";
    for (const bool live : { true, false })
    {
        const auto f = rec::measure (take, input, rec::correctHard (input, rate, live), rate);
        const char* mode = live ? "live" : "normal";
        EXPECT_GT (f.frames, 600) << mode << ": frames measured";
        EXPECT_EQ (f.octaveErrors, 0) << mode << ": output frames an octave off";
        EXPECT_LT (f.medianCents, 4.0) << mode << ": median distance from the notes in cents";
        EXPECT_LT (f.worstNoteCents, 6.5) << mode << ": the worst note's median in cents";
        EXPECT_LT (f.settleMs, 450.0) << mode << ": the slowest note's settling in ms";
    }
}

// A sung note's harmonics drift in phase against its fundamental, so the waveform's crests
// wander within the period by up to a tenth of it within tens of milliseconds. Grains centred
// on those crests put the wander into the corrected pitch: steady notes came out further from
// their note (1.8 cents) than the input strays from the pitch it was played at (1.5), with
// excursions of 20 cents, and low notes scattered by 3.4 cents and settled in up to 310 ms.
// The fundamental's crest is taken by a weight that follows its share of the voice; from a
// voice's onset, where the share reads low, it rose so slowly that the first low note still
// wandered for 300 ms (2.7 cents, its worst note 4.2). And where the harmonics drift against the
// fundamental, grains on its crest carry the drift: the corrected notes wandered with the input
// (steady notes 1.5 cents from their note, low notes 2.2, the choir 5.9, and the first low note
// still settled in 140 ms); the marks now follow the best match of one period with the last.
TEST (RecordedVoices, NotesAtHardSettingsComeOutAsSteadyAsTheyWentIn)
{
    const auto reason = rec::unavailableReason();
    if (reason.isNotEmpty())
        GTEST_SKIP() << "recorded voices cannot be made here: " << reason;
    struct Case
    {
        const char* take;
        double medianCents, worstNoteCents, settleMs;
    };
    const Case cases[] = {
        { "steady", 1.0, 1.2, 200.0 },
        { "low", 1.6, 2.2, 50.0 },
        { "vibrato", 3.5, 12.0, 200.0 },
        { "choir", 4.5, 7.5, 500.0 },
    };
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        const auto& take = takeNamed (c.take);
        const auto input = rec::render (take, rate);
        ASSERT_FALSE (input.empty()) << "fluidsynth made no audio";
        for (const bool live : { true, false })
        {
            const auto f = rec::measure (take, input, rec::correctHard (input, rate, live), rate);
            const auto where = take.name + (live ? ", live" : ", normal");
            EXPECT_LT (f.medianCents, c.medianCents) << where << ": median distance from the notes in cents";
            EXPECT_LT (f.worstNoteCents, c.worstNoteCents) << where << ": the worst note's median in cents";
            EXPECT_LT (f.settleMs, c.settleMs) << where << ": the slowest note's settling in ms";
        }
    }
}
} // namespace
