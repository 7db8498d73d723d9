#pragma once

#include "VoiceSynth.h"

#include <juce_core/juce_core.h>
#include <vector>

namespace velquist
{

/** The built-in demo: a sung phrase of about 8 s in C major whose notes are sung 20 to 45 cents
    off, with vibrato and scoops, rendered by VoiceSynth. */
class DemoPhrase
{
public:
    struct Note
    {
        double startSeconds;
        double endSeconds;
        int midiNote;   ///< the intended note
        float centsOff; ///< how far from it the note is sung
        bool scoop;     ///< starts 150 cents low and rises into the note
        VoiceSynth::Vowel vowel;
        float vibratoCents = 25.0f; ///< depth of the vibrato that sets in on held notes
    };

    static const std::vector<Note>& getNotes();
    static double getLengthSeconds();

    /** The sung fundamental at every sample, 0 where nothing is sung. */
    static std::vector<float> makeSungPitchTrack (double sampleRate);

    /** Mono rendering of the phrase. */
    static std::vector<float> render (double sampleRate);

    /** Any phrase sung the demo's way: the sung fundamental at every sample of lengthSeconds,
        and its mono rendering. */
    static std::vector<float> makeSungPitchTrack (const std::vector<Note>& notes, double sampleRate,
                                                  double lengthSeconds);
    static std::vector<float> render (const std::vector<Note>& notes, double sampleRate, double lengthSeconds,
                                      std::uint32_t seed);

    /** Ground truth, one line per note: start and end in seconds, MIDI note, name, cents off. */
    static juce::String groundTruthText();

    /** Parses groundTruthText's format; lines starting with '#' are comments. */
    static std::vector<Note> parseGroundTruth (const juce::String& text);
};

} // namespace velquist
