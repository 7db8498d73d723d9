/*
 * Feeds hand-made pitch frames straight into the detector, with no audio, processor or editor, to
 * pin down when listening ends and what counts as evidence. Time is simply the number of frames
 * multiplied by their length, so seconds of singing pass at once. The detector goes from idle to
 * listening with start(), and to finished by itself or through finish(); cancel() returns it to
 * idle.
 */
#include "dsp/PitchDetector.h"
#include "ui/LiveKeyDetector.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <vector>

namespace velquist
{
namespace
{
using State = LiveKeyDetector::State;

/** Frames as the processor publishes them at a rate: steady notes of C major, each noteSeconds
    long and sung legato, then silence. */
std::vector<PitchFrame> cMajorFrames (double sampleRate, double singSeconds, double silenceSeconds,
                                      double noteSeconds = 0.5)
{
    // One octave up and back down, stopping at D so that the repeat does not sound C twice. At
    // half a second a note the round takes 7 s.
    static const int notes[] = { 60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62 };
    const double frameSeconds = PitchDetector::hopSizeFor (sampleRate) / sampleRate;
    std::vector<PitchFrame> frames;
    for (double t = 0.0; t < singSeconds + silenceSeconds; t += frameSeconds)
    {
        PitchFrame frame;
        frame.voiced = t < singSeconds;
        // At t = 1.2 s with notes of 0.5 s the index is 2, which gives 64. The remainder starts
        // the list again after its fourteenth note.
        const int note = notes[(size_t) (t / noteSeconds) % std::size (notes)];
        // Each note is held 20 cents sharp, since sung pitches seldom sit exactly on a note.
        // Unvoiced frames carry 0.
        frame.detectedMidi = frame.voiced ? (float) note + 0.2f : 0.0f;
        frames.push_back (frame);
    }
    return frames;
}

/** Delivers the frames six to a tick, as the editor's refresh would; returns the frames taken
    before listening ended (all of them if it did not). */
size_t deliver (LiveKeyDetector& detector, const std::vector<PitchFrame>& frames)
{
    size_t position = 0;
    // The state is asked before each batch, so the count returned is rounded up to a whole batch:
    // up to five of its frames may lie past the moment that ended the listening.
    while (position < frames.size() && detector.isListening())
    {
        const int count = (int) std::min<size_t> (6, frames.size() - position);
        detector.takeFrames (frames.data() + position, count, -12.0f);
        position += (size_t) count;
    }
    return position;
}

TEST (LiveKeyDetector, EvidenceIsTheSecondsSungAtEveryRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        LiveKeyDetector detector;
        detector.start (rate);
        deliver (detector, cMajorFrames (rate, 2.0, 0.0));
        ASSERT_TRUE (detector.isListening()) << rate << " Hz: 2 s is short of what is needed";
        // The evidence is recomputed only about every quarter second, so it may lag. The listened
        // time below counts each frame and gets a much tighter tolerance.
        EXPECT_NEAR (detector.getEvidenceSeconds(), 2.0, 0.3) << rate << " Hz";
        EXPECT_NEAR (detector.getListenedSeconds(), 2.0, 0.02) << rate << " Hz";
    }
}

TEST (LiveKeyDetector, ListeningEndsAtThePauseAfterEnoughAtPlentyOrWhenItRanTooLong)
{
    // The frame length at 48 kHz, about 2.67 ms, turns frames taken back into seconds: 1875 frames
    // are 5 s.
    const double frameSeconds = 128.0 / 48000.0;
    struct Case
    {
        const char* what;
        double singSeconds, silenceSeconds;
        double endsAfterSeconds; // of audio; < 0: still listening
        bool enoughEvidence;
    };
    const Case cases[] = {
        { "a pause after enough", 5.0, 2.0, 5.0 + LiveKeyDetector::phrasePauseSeconds, true },
        { "a pause before enough goes on listening", 2.0, 3.0, -1.0, false },
        { "plenty without a pause", 14.0, 0.0, LiveKeyDetector::plentySeconds, true },
        { "too little, until listening runs out", 1.5, 20.0, LiveKeyDetector::longestListenSeconds, false },
    };
    for (const auto& c : cases)
    {
        LiveKeyDetector detector;
        detector.start (48000.0);
        const auto taken = deliver (detector, cMajorFrames (48000.0, c.singSeconds, c.silenceSeconds));
        // A detector that is still listening has no result to check yet.
        if (c.endsAfterSeconds < 0.0)
        {
            EXPECT_TRUE (detector.isListening()) << c.what;
            continue;
        }
        ASSERT_EQ (detector.getState(), State::finished) << c.what;
        // Within the refresh of the evidence (a quarter second) and one tick.
        EXPECT_NEAR ((double) taken * frameSeconds, c.endsAfterSeconds, 0.3) << c.what;
        EXPECT_EQ (detector.getResult().enoughEvidence, c.enoughEvidence) << c.what;
    }
}

TEST (LiveKeyDetector, HearsNothingUnlessListeningAndTakesBadPitchesForSilence)
{
    LiveKeyDetector detector;
    const auto singing = cMajorFrames (48000.0, 4.0, 0.0);
    deliver (detector, singing);
    EXPECT_EQ (detector.getState(), State::idle);
    EXPECT_EQ (detector.getListenedSeconds(), 0.0) << "frames before DETECT are not heard";

    // Voiced frames whose pitch is not a number, infinite or no pitch at all are silence.
    std::vector<PitchFrame> bad (1200);
    // The 1200 frames last 3.2 s at 48 kHz, more than the 3.0 s of evidence needed. If they
    // counted as singing, the checks below would fail.
    for (size_t i = 0; i < bad.size(); ++i)
    {
        bad[i].voiced = true;
        bad[i].detectedMidi = i % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
                              : i % 3 == 1 ? std::numeric_limits<float>::infinity()
                                           : 0.0f;
    }
    detector.start (48000.0);
    deliver (detector, bad);
    EXPECT_TRUE (detector.isListening());
    EXPECT_EQ (detector.getEvidenceSeconds(), 0.0);
    // A null pointer and an empty batch must pass without effect, even when the level beside them
    // is not a number.
    detector.takeFrames (nullptr, 6, -12.0f);
    detector.takeFrames (singing.data(), 0, std::numeric_limits<float>::quiet_NaN());
    detector.finish();
    EXPECT_FALSE (detector.getResult().enoughEvidence);
    EXPECT_TRUE (detector.getResult().shortage.startsWith ("not enough evidence"));

    // Cancelling also works on a finished detector and brings it back to idle.
    detector.cancel();
    EXPECT_EQ (detector.getState(), State::idle);
}

} // namespace
} // namespace velquist
