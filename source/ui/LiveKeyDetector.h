#pragma once

#include "dsp/KeyDetector.h"
#include "processor/PitchDisplayFifo.h"

#include <vector>

namespace velquist
{

/** Listens to the live voice for the key: collects the pitch frames that the editor drains from
    the display feed, turns them into sung notes and, once a phrase has given enough evidence
    (or listening was stopped or ran too long), ranks the keys. Message thread only; the audio
    thread never sees it. */
class LiveKeyDetector
{
public:
    enum class State
    {
        idle,
        listening,
        finished
    };

    /** Steady singing that the key needs, seconds. */
    static constexpr double neededSeconds = KeyDetector::minimumVoicedSeconds;
    /** With the needed evidence heard, a pause this long ends the phrase, seconds. */
    static constexpr double phrasePauseSeconds = 0.7;
    /** So much steady singing is plenty: listening ends without waiting for a pause, seconds. */
    static constexpr double plentySeconds = 12.0;
    /** Listening ends after this much audio, whatever was heard, seconds. */
    static constexpr double longestListenSeconds = 15.0;

    /** Forgets what was heard and listens from the next frame on. The rate is the processor's;
        it gives the time between frames. */
    void start (double sampleRate);

    /** Ends listening now with what was heard (which may be too little). */
    void finish();

    /** Back to idle, nothing kept. */
    void cancel();

    /** One tick's frames, in order, with the input level at the time they were drained (dBFS).
        Ignored unless listening. */
    void takeFrames (const PitchFrame* frames, int count, float inputLevelDb);

    State getState() const noexcept { return state; }
    bool isListening() const noexcept { return state == State::listening; }

    /** Seconds of steady singing heard so far (the sung notes' total length). */
    double getEvidenceSeconds() const noexcept { return evidenceSeconds; }
    /** Seconds of audio listened to so far. */
    double getListenedSeconds() const noexcept;

    /** The ranking, valid once finished. */
    const KeyEstimate& getResult() const noexcept { return result; }

private:
    void updateEvidence();

    State state = State::idle;
    double frameSeconds = 128.0 / 48000.0;
    // Grows while listening; reserved at start for the longest listen, so that it rarely reallocates.
    std::vector<PitchEstimate> estimates;
    size_t estimatesAtLastUpdate = 0;
    double unvoicedRunSeconds = 0.0;
    double evidenceSeconds = 0.0;
    KeyEstimate result;
};

} // namespace velquist
