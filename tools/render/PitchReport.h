#pragma once

#include "DemoPhrase.h"
#include "ReferencePitchEstimator.h"

#include <array>
#include <functional>
#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace velquist
{

/** Before-and-after pitch figures of a render, measured with the reference estimator: the share
    of voiced frames and how far the voiced frames lie from the nearest note of a scale, and for
    the demo phrase how many steady frames land on their intended notes. Message thread. */
class PitchReport
{
public:
    struct Summary
    {
        int frames = 0;
        int voicedFrames = 0;
        double voicedShare = 0.0;          ///< 0 .. 1
        double medianCentsFromScale = 0.0; ///< of the voiced frames, absolute
    };

    struct NoteAccuracy
    {
        int steadyFrames = 0;     ///< voiced frames inside the steady part of a note
        int framesWithin = 0;     ///< of those, within the tolerance of the note
        double share = 0.0;       ///< framesWithin / steadyFrames
        double medianCents = 0.0; ///< absolute distance from the intended note
        double toleranceCents = 10.0;
    };

    /** A note counts as steady from this long after its start (scoop and retune settled) ... */
    static constexpr double steadyAfterStartSeconds = 0.2;
    /** ... to this long before its end. */
    static constexpr double steadyBeforeEndSeconds = 0.05;

    /** Distance in cents (absolute) from hz to the nearest note whose pitch class is in the
        mask (index 0 = C); 0 for an empty mask. */
    static double centsFromScale (double hz, const std::array<bool, 12>& scaleMask) noexcept;

    /** Analyses the channel average of audio, over its first numSamples (all when negative). */
    static std::vector<ReferencePitchEstimator::Frame> analyse (const juce::AudioBuffer<float>& audio,
                                                                double sampleRate, int numSamples = -1);

    /** Analyses the channel average of an audio file over its first maxSamples, reading it in
        pieces, and hands each frame to onFrame. Returns false and a reason in error when the
        file cannot be read. */
    static bool analyseFile (const juce::File& file, juce::int64 maxSamples,
                             const std::function<void (const ReferencePitchEstimator::Frame&)>& onFrame,
                             juce::String& error);

    static Summary summarise (const std::vector<ReferencePitchEstimator::Frame>& frames,
                              const std::array<bool, 12>& scaleMask);

    /** Compares the steady voiced frames of each note with the note; times are shifted by
        delaySeconds (a render that kept its latency). */
    static NoteAccuracy compareWithNotes (const std::vector<ReferencePitchEstimator::Frame>& frames,
                                          const std::vector<DemoPhrase::Note>& notes,
                                          double toleranceCents = 10.0, double delaySeconds = 0.0);

    /** Reads both files and returns the printable report, or an empty string and a reason in
        error. With notes, adds the comparison with the intended notes. */
    static juce::String forFiles (const juce::File& input, const juce::File& output,
                                  const std::array<bool, 12>& scaleMask,
                                  const std::vector<DemoPhrase::Note>* notes, double outputDelaySeconds,
                                  juce::String& error);

    /** The scale's notes as text, e.g. "C D E F G A B". */
    static juce::String scaleText (const std::array<bool, 12>& scaleMask);
};

} // namespace velquist
