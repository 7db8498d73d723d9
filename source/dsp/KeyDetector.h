#pragma once

#include "MelodyTranscriber.h"

#include <array>
#include <juce_core/juce_core.h>
#include <vector>

namespace velquist
{

/** One key and scale that a take may be in. Scale indices are the scale parameter's. */
struct KeyCandidate
{
    int rootNote = 0;        ///< pitch class, 0 = C
    int scaleIndex = 1;      ///< 1 Major, 2 Minor, ... 12 Phrygian Dominant
    float confidence = 0.0f; ///< 0..1
    float fit = 0.0f;        ///< how well the sung notes match the scale's profile, -1..1
};

/** What KeyDetector makes of a take. */
struct KeyEstimate
{
    enum class Evidence
    {
        profile,   ///< the weight of the scale's tonic, third and fifth among the sung notes
        lastNote,  ///< the last sung note
        firstNote, ///< the first sung note
        longNotes  ///< the notes held longest
    };

    bool enoughEvidence = false;
    juce::String shortage; ///< why not, when there is not enough evidence
    std::array<KeyCandidate, 3> ranking{};
    std::array<float, 12> pitchClassShare{}; ///< weighted share of sung time per pitch class
    double voicedSeconds = 0.0;

    /** The top two share their notes as relative major and minor and scored close; which
        evidence then decided. */
    bool relativeAmbiguity = false;
    Evidence decidedBy = Evidence::profile;

    /** A mode of the top key's root that fits as well, because the degrees where the two differ
        are never sung; scaleIndex 0 when there is none. */
    KeyCandidate equallyFittingMode{ 0, 0, 0.0f, 0.0f };
    std::vector<int> unsungDegrees; ///< intervals above the root, in semitones

    /** "C Major"; scaleNames are the scale parameter's choice texts. */
    static juce::String keyName (const KeyCandidate& candidate, const juce::StringArray& scaleNames);

    /** The pitch-class shares as one line of bars, "C█ C#▁ D▄ ...". */
    juce::String histogramBars() const;

    /** One line per fact: the sung notes, the ranking with confidences, the ambiguities and what decided
       them, or the shortage. */
    juce::String describe (const juce::StringArray& scaleNames) const;
};

/** Finds the key and scale of a take from its sung notes: each note's pitch class weighted by
    its length and level, compared with a profile of every key and scale, with the first, last
    and longest notes as evidence of the tonic. Major and Minor are preferred unless the sung
    notes single out another scale. Off the audio thread. */
class KeyDetector
{
public:
    /** Less steady singing than this is not enough evidence for a key. */
    static constexpr double minimumVoicedSeconds = 3.0;

    void reset();
    void addNote (const SungNote& note);
    void addNotes (const std::vector<SungNote>& notes);

    /** The ranking among every scale, or only among the roots of one scale (a scale index above
        0) when the scale is known and only the key is wanted. */
    KeyEstimate estimate (int onlyScaleIndex = 0) const;

    double getVoicedSeconds() const noexcept { return voicedSeconds; }

private:
    std::array<double, 12> pitchClassWeight{};
    std::array<double, 12> longNoteWeight{};
    int firstPitchClass = -1;
    int lastPitchClass = -1;
    double voicedSeconds = 0.0;

    struct Scored
    {
        KeyCandidate candidate;
        float score;
        bool subsumed = false; ///< no better than a major or minor key with the same sung notes
    };
    std::vector<Scored> scoreEveryKey() const;
    int longestPitchClass() const;
    /** The pitch class that one kind of evidence names as the tonic; -1 for none. */
    int tonicEvidenceFavours (KeyEstimate::Evidence evidence) const;
    /** The first evidence, in the order last note, first note, longest notes, that names one of
        two roots; profile when none does. */
    KeyEstimate::Evidence decideBetweenRelatives (int rootA, int rootB) const;
};

} // namespace velquist
