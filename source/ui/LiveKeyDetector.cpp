/*
 * Turns a stream of pitch frames into a key ranking. After start, takeFrames stores each frame as
 * a timed estimate and now and then transcribes the whole take again to measure the evidence. That
 * evidence, the current pause and the length of the take decide when it calls finish, which ranks
 * the keys once.
 */
#include "LiveKeyDetector.h"

#include "dsp/PitchDetector.h"

#include <cmath>

namespace velquist
{

namespace
{
// Transcribing the whole take again is cheap, but not at every 16 ms tick.
constexpr double evidenceRefreshSeconds = 0.25;
constexpr float lowestSungMidi = 20.0f; // below is no pitch at all
} // namespace

void LiveKeyDetector::start (double sampleRate)
{
    // NaN, infinite and rates up to 8000 fall back to 48000, so the division below has a usable
    // divisor.
    const double rate = std::isfinite (sampleRate) && sampleRate > 8000.0 ? sampleRate : 48000.0;
    frameSeconds = (double) PitchDetector::hopSizeFor (rate) / rate;
    estimates.clear();
    // With a hop of 128 at 48000 Hz, 15 s is 5625 frames; the 64 extra leave room for a last tick
    // that overshoots the limit.
    estimates.reserve ((size_t) std::ceil (longestListenSeconds / frameSeconds) + 64);
    estimatesAtLastUpdate = 0;
    unvoicedRunSeconds = 0.0;
    evidenceSeconds = 0.0;
    result = KeyEstimate();
    state = State::listening;
}

void LiveKeyDetector::finish()
{
    if (state != State::listening)
        return;
    KeyDetector detector;
    // Transcribes again, because frames may have come since the last evidence update.
    detector.addNotes (MelodyTranscriber::transcribe (estimates));
    evidenceSeconds = detector.getVoicedSeconds();
    result = detector.estimate();
    state = State::finished;
}

void LiveKeyDetector::cancel()
{
    state = State::idle;
    estimates.clear();
    evidenceSeconds = 0.0;
    result = KeyEstimate();
}

double LiveKeyDetector::getListenedSeconds() const noexcept
{
    return (double) estimates.size() * frameSeconds;
}

void LiveKeyDetector::takeFrames (const PitchFrame* frames, int count, float inputLevelDb)
{
    if (state != State::listening || frames == nullptr)
        return;

    const float levelDb = std::isfinite (inputLevelDb) ? inputLevelDb : -96.0f;
    for (int i = 0; i < count; ++i)
    {
        const auto& frame = frames[i];
        PitchEstimate estimate;
        // The time comes from the index, so this must run before push_back; the first frame is at
        // 0.
        estimate.timeSeconds = (double) estimates.size() * frameSeconds;
        estimate.voiced =
            frame.voiced && std::isfinite (frame.detectedMidi) && frame.detectedMidi > lowestSungMidi;
        estimate.midi = estimate.voiced ? frame.detectedMidi : 0.0f;
        estimate.levelDb = levelDb;
        estimates.push_back (estimate);
        // A single voiced frame restarts the pause count.
        unvoicedRunSeconds = estimate.voiced ? 0.0 : unvoicedRunSeconds + frameSeconds;
    }

    if ((double) (estimates.size() - estimatesAtLastUpdate) * frameSeconds >= evidenceRefreshSeconds)
        updateEvidence();

    const bool phraseEnded = unvoicedRunSeconds >= phrasePauseSeconds && evidenceSeconds >= neededSeconds;
    if (phraseEnded || evidenceSeconds >= plentySeconds || getListenedSeconds() >= longestListenSeconds)
        finish();
}

void LiveKeyDetector::updateEvidence()
{
    KeyDetector detector;
    detector.addNotes (MelodyTranscriber::transcribe (estimates));
    evidenceSeconds = detector.getVoicedSeconds();
    estimatesAtLastUpdate = estimates.size();
}

} // namespace velquist
