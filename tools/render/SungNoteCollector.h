#pragma once

#include "dsp/MelodyTranscriber.h"

#include <vector>

namespace velquist
{

/** Gathers a render's pitch estimates and turns each voiced stretch into sung notes as soon as
    it has ended, so that a long take holds only its current stretch of estimates. */
class SungNoteCollector
{
public:
    void add (const PitchEstimate& estimate);

    /** Transcribes what is still pending and returns every note, in time order. */
    const std::vector<SungNote>& finish();

private:
    void transcribePending();

    std::vector<PitchEstimate> pending;
    std::vector<SungNote> notes;
    double lastVoicedSeconds = 0.0;
};

} // namespace velquist
