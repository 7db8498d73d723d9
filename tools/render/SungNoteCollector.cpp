/*
 * Buffers estimates from the first voiced one on and hands them to the transcriber once an
 * unvoiced gap grows too long or finish is called.
 */
#include "SungNoteCollector.h"

namespace velquist
{

void SungNoteCollector::add (const PitchEstimate& estimate)
{
    if (estimate.voiced)
    {
        pending.push_back (estimate);
        lastVoicedSeconds = estimate.timeSeconds;
        return;
    }
    if (pending.empty())
        return;
    // Unvoiced estimates in a shorter gap stay in the buffer, so the singing on both sides is
    // transcribed together.
    if (estimate.timeSeconds - lastVoicedSeconds > MelodyTranscriber::bridgedGapSeconds)
        transcribePending();
    else
        pending.push_back (estimate);
}

const std::vector<SungNote>& SungNoteCollector::finish()
{
    transcribePending();
    return notes;
}

void SungNoteCollector::transcribePending()
{
    const auto stretchNotes = MelodyTranscriber::transcribe (pending);
    notes.insert (notes.end(), stretchNotes.begin(), stretchNotes.end());
    pending.clear();
}

} // namespace velquist
