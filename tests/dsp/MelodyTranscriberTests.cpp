/*
 * Checks note transcription end to end: a sung melody is rendered to audio, turned into pitch
 * estimates and transcribed, and the notes that come back are compared with the ones that were
 * sung. The melody cases are scored by precision and recall, so invented notes and missed notes
 * fail separately. The last test skips the audio and feeds hand-made estimates straight to the
 * transcriber.
 */
#include "dsp/MelodyTranscriber.h"
#include "support/SungMelodies.h"

#include <gtest/gtest.h>

namespace velquist
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr double onsetToleranceSeconds = 0.05;

struct Match
{
    int truePositives = 0;
    int sungNotes = 0;
    int foundNotes = 0;
    juce::String misses;

    // With nothing found the score is 0 rather than a division by zero, so an empty transcription
    // fails the thresholds.
    double precision() const { return foundNotes > 0 ? (double) truePositives / foundNotes : 0.0; }
    double recall() const { return sungNotes > 0 ? (double) truePositives / sungNotes : 0.0; }
};

/** Note-level match: a found note counts when it has a sung note's pitch and starts within the
    tolerance of it; each sung note matches once. */
Match matchNotes (const std::vector<DemoPhrase::Note>& sung, const std::vector<SungNote>& found)
{
    Match match;
    match.sungNotes = (int) sung.size();
    match.foundNotes = (int) found.size();
    // Parallel to found. A found note is spent once matched, so truePositives can't exceed either
    // count and both ratios stay at most 1.
    std::vector<bool> used (found.size(), false);
    for (const auto& note : sung)
    {
        bool hit = false;
        // Takes the first unused candidate in list order, not the nearest onset; setting hit ends
        // the search.
        for (size_t i = 0; i < found.size() && !hit; ++i)
            if (!used[i] && found[i].midiNote == note.midiNote &&
                std::abs (found[i].startSeconds - note.startSeconds) <= onsetToleranceSeconds)
                hit = used[i] = true;
        if (hit)
            ++match.truePositives;
        else
            match.misses << note.midiNote << " at " << juce::String (note.startSeconds, 2) << " s; ";
    }
    return match;
}

std::vector<SungNote> transcribe (const test::SungMelody& melody)
{
    // Rendering and detection must share one rate, or pitches and times would be scaled.
    return MelodyTranscriber::transcribe (
        test::detectorEstimates (test::renderMelody (melody, sampleRate), sampleRate));
}

juce::String listOf (const std::vector<SungNote>& notes)
{
    juce::String text;
    for (const auto& n : notes)
        text << n.midiNote << "@" << juce::String (n.startSeconds, 3) << "-" << juce::String (n.endSeconds, 3)
             << " ";
    return text;
}

TEST (MelodyTranscriber, FindsTheSungNotesWithTheirPitchAndOnset)
{
    struct Case
    {
        int root;
        int scale;
        unsigned seed;
        float vibratoCents;
    };
    // Legato steps (no gap), scoops, 20-45 cents off; vibrato up to 50 cents must not split.
    const Case cases[] = { { 0, 1, 201, 25.0f },  { 7, 2, 202, 25.0f }, { 3, 1, 203, 50.0f },
                           { 10, 2, 204, 50.0f }, { 5, 9, 205, 35.0f }, { 11, 1, 206, 50.0f } };
    for (const auto& c : cases)
    {
        const auto melody = test::makeSungMelody (c.root, c.scale, c.seed, 18, c.vibratoCents);
        const auto notes = transcribe (melody);
        const auto match = matchNotes (melody.notes, notes);
        EXPECT_GE (match.precision(), 0.95) << "seed " << c.seed << ": " << listOf (notes);
        // Below 20 sung notes a single miss fails: 18 of 19 is 0.947.
        EXPECT_GE (match.recall(), 0.95) << "seed " << c.seed << ", missed " << match.misses << "\n"
                                         << listOf (notes);
    }
}

TEST (MelodyTranscriber, ANoteTakesItsMedianPitchAndItsLevel)
{
    test::SungMelody melody;
    melody.notes = { { 0.2, 1.4, 64, 40.0f, true, VoiceSynth::Vowel::A, 50.0f } };
    melody.lengthSeconds = 1.8;
    const auto notes = transcribe (melody);
    // Must stop the test here, since notes[0] is read next.
    ASSERT_EQ (notes.size(), 1u) << listOf (notes);
    EXPECT_EQ (notes[0].midiNote, 64);
    // 64 plus 40 cents, which still rounds to note 64.
    EXPECT_NEAR (notes[0].medianMidi, 64.4f, 0.1f);
    EXPECT_NEAR (notes[0].endSeconds, 1.4, 0.06);
    // The demo sings at about -14 dBFS RMS: a middling velocity.
    EXPECT_GT (notes[0].velocity(), 60);
    EXPECT_LT (notes[0].velocity(), 127);
}

TEST (MelodyTranscriber, SilenceAndClicksGiveNoNotes)
{
    std::vector<PitchEstimate> estimates;
    // The flag is set only at i = 50, 100 ... 350: seven lone estimates, 50 * 128 / 48000 = 0.133
    // s apart. Pitch and level never change, so the flag alone must keep notes from forming.
    for (int i = 0; i < 400; ++i)
        estimates.push_back ({ i * 128.0 / sampleRate, 60.0f, i % 50 == 0 && i > 0, -20.0f });
    EXPECT_TRUE (MelodyTranscriber::transcribe (estimates).empty());
    EXPECT_TRUE (MelodyTranscriber::transcribe ({}).empty());
}

} // namespace
} // namespace velquist
