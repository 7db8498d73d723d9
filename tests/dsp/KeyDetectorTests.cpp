/*
 * Checks key detection from audio to the finished estimate. Melodies generated from a root, a
 * scale and a seed are rendered, turned into pitch estimates, transcribed into notes and given to
 * a new KeyDetector. The tests that expect a key first assert that there is enough evidence, then
 * compare the ranking with the key the melody was made in. The last test feeds input that must be
 * refused instead.
 */
#include "dsp/KeyDetector.h"
#include "processor/ParameterIds.h"
#include "support/SungMelodies.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

namespace velquist
{
namespace
{
constexpr double sampleRate = 48000.0;
// Indices into Choices::scales(), which scaleIndex uses too; the bare 3, 8 and 9 in later tests
// index the same list.
constexpr int major = 1;
constexpr int minor = 2;
namespace Choices = ParameterIds::Choices;

// A new detector for each call, so no notes carry over from one melody to the next.
KeyEstimate estimateOf (const std::vector<float>& audio)
{
    KeyDetector detector;
    detector.addNotes (MelodyTranscriber::transcribe (test::detectorEstimates (audio, sampleRate)));
    return detector.estimate();
}

KeyEstimate estimateOf (const test::SungMelody& melody)
{
    return estimateOf (test::renderMelody (melody, sampleRate));
}

juce::String nameOf (const KeyCandidate& key)
{
    return KeyEstimate::keyName (key, Choices::scales());
}

// Compares root and scale only; confidence plays no part in the match.
bool same (const KeyCandidate& a, int root, int scale)
{
    return a.rootNote == root && a.scaleIndex == scale;
}

// Seeds the detector's constants were never tuned on.
constexpr unsigned firstHeldOutSeed = 100;

TEST (KeyDetector, FindsTheKeyOfMelodiesInEveryMajorAndMinorKey)
{
    int first = 0, inTopThree = 0, total = 0;
    juce::String misses;
    for (int scale : { major, minor })
        for (int root = 0; root < 12; ++root)
            for (unsigned take = 0; take < 2; ++take)
            {
                // Gives each of the 48 melodies its own seed: C major has 231 and 1231, and the
                // first takes end at 439 for B minor, well below the second takes.
                const unsigned seed = firstHeldOutSeed + (unsigned) (root * 7 + scale * 131) + take * 1000;
                const auto estimate = estimateOf (test::makeSungMelody (root, scale, seed));
                ++total;
                ASSERT_TRUE (estimate.enoughEvidence) << estimate.shortage;
                if (same (estimate.ranking[0], root, scale))
                    ++first;
                else
                    misses << noteName (root) << " " << Choices::scales()[scale] << " read as "
                           << nameOf (estimate.ranking[0]) << ": " << estimate.describe (Choices::scales())
                           << "; ";
                for (const auto& candidate : estimate.ranking)
                    inTopThree += same (candidate, root, scale) ? 1 : 0;
            }
    // 0.95 of 48 is 45.6, rounded up to 46, so at most two melodies may be misread. Even for those
    // the true key must be among the ranked candidates.
    EXPECT_GE (first, (int) std::ceil (0.95 * total)) << misses;
    EXPECT_EQ (inTopThree, total) << misses;
}

TEST (KeyDetector, RelativeMajorAndMinorAreDecidedByTheTonic)
{
    // The same notes (C major's), once centred on and ending on C, once on A.
    const auto inC = test::makeSungMelody (0, major, 7);
    const auto inA = test::makeSungMelody (9, minor, 7);
    for (const auto& [melody, root, scale] : { std::tuple (inC, 0, major), std::tuple (inA, 9, minor) })
    {
        const auto estimate = estimateOf (melody);
        ASSERT_TRUE (estimate.enoughEvidence);
        EXPECT_TRUE (same (estimate.ranking[0], root, scale)) << estimate.describe (Choices::scales());
        // The relative minor lies 9 semitones above a major root and the relative major 3 above a
        // minor one: C (0) gives A (9), and A gives (9 + 3) % 12 = 0, C again.
        const bool relativeSecond = same (estimate.ranking[1], (root + (scale == major ? 9 : 3)) % 12,
                                          scale == major ? minor : major);
        // The wording is checked only when the relative key comes second and the estimate marks
        // the pair as ambiguous.
        if (relativeSecond && estimate.relativeAmbiguity)
        {
            EXPECT_TRUE (estimate.describe (Choices::scales()).contains ("share their notes"));
        }
    }
}

TEST (KeyDetector, AScaleIsNotCalledAModeOnTheAbsenceOfADegree)
{
    // C major that never sings B: C Mixolydian has the same sung notes, so C Major stays first
    // and the estimate says that the 7th was never sung.
    auto melody = test::makeSungMelody (0, major, 11);
    // Raises each B by a semitone to C, for example 71 to 72, so the melody keeps its length and
    // rhythm but loses the one degree that tells the two scales apart.
    for (auto& note : melody.notes)
        if (note.midiNote % 12 == 11)
            note.midiNote += 1;
    const auto estimate = estimateOf (melody);
    ASSERT_TRUE (estimate.enoughEvidence);
    EXPECT_TRUE (same (estimate.ranking[0], 0, major)) << estimate.describe (Choices::scales());
    // Index 9 is Mixolydian, as in the G Mixolydian case below.
    EXPECT_EQ (estimate.equallyFittingMode.scaleIndex, 9) << estimate.describe (Choices::scales());
    EXPECT_TRUE (estimate.describe (Choices::scales()).contains ("never sung"));
    // With the deciding degree missing, the winner must not be reported with high confidence.
    EXPECT_LT (estimate.ranking[0].confidence, 0.8f);
}

// The mode has to appear somewhere in the ranking, not necessarily first, since its relatives
// share many or all of its notes.
TEST (KeyDetector, ModesWhoseOwnNotesAreSungAreNamed)
{
    struct Case
    {
        int root;
        int scale;
    };
    for (const auto c : { Case{ 2, 8 } /* D Dorian */, Case{ 9, 3 } /* A Harmonic Minor */,
                          Case{ 7, 9 } /* G Mixolydian */ })
    {
        const auto estimate = estimateOf (test::makeSungMelody (c.root, c.scale, 21, 24));
        ASSERT_TRUE (estimate.enoughEvidence);
        bool found = false;
        for (const auto& candidate : estimate.ranking)
            found = found || same (candidate, c.root, c.scale);
        EXPECT_TRUE (found) << noteName (c.root) << " " << Choices::scales()[c.scale] << ": "
                            << estimate.describe (Choices::scales());
    }
}

TEST (KeyDetector, ShortNoisyOrAtonalInputIsNotEnoughEvidence)
{
    auto shortMelody = test::makeSungMelody (0, major, 5, 4);
    const auto noise = test::makeNoise ((int) (6 * sampleRate), 0.3f, 9);

    // Every semitone in turn, equally long: no key fits.
    test::SungMelody chromatic;
    // Steps of 7 semitones reach all 12 pitch classes before repeating, so 24 notes sing each one
    // twice, starting 57, 64, 59, 66. The last note ends at 0.55 + 23 * 0.4 = 9.75 s, inside the
    // 10 s length.
    for (int n = 0; n < 24; ++n)
        chromatic.notes.push_back (
            { 0.2 + n * 0.4, 0.55 + n * 0.4, 57 + (n * 7) % 12, 0.0f, false, VoiceSynth::Vowel::A });
    chromatic.lengthSeconds = 10.0;

    // The noise is already audio, so it skips the rendering that the two melodies need. All three
    // must be refused both in the flag and in the text shown for it.
    for (const auto& audio :
         { test::renderMelody (shortMelody, sampleRate), noise, test::renderMelody (chromatic, sampleRate) })
    {
        const auto estimate = estimateOf (audio);
        EXPECT_FALSE (estimate.enoughEvidence) << estimate.describe (Choices::scales());
        EXPECT_TRUE (estimate.describe (Choices::scales()).contains ("not enough evidence"));
    }
}

} // namespace
} // namespace velquist
