/*
 * Adds up how long and how loudly each pitch class is sung, then rates every pairing of twelve
 * roots and twelve scales against that histogram. addNote fills the two histograms, the first and
 * last pitch class and the voiced time. The scoring and estimating methods are const and just read
 * this state, so an estimate can be taken repeatedly while notes keep arriving. Notes must be
 * added in sung order, because the first and last note serve as evidence of the tonic. estimate
 * filters the sorted scores, turns them into confidences, settles relative keys and looks for a
 * mode that fits equally well; the text methods then need nothing but the finished result.
 */
#include "KeyDetector.h"

#include "ScaleQuantizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace velquist
{

namespace
{
constexpr int majorIndex = 1;
constexpr int minorIndex = 2;
constexpr int firstScaleIndex = 1; // Chromatic fits everything and Custom is the user's own
constexpr int lastScaleIndex = 12;

// Profile weights: the tonic is sung most, then the third and the fifth, then the other notes
// of the scale; notes outside it rarely.
constexpr double tonicProfile = 6.0;
constexpr double fifthProfile = 4.5;
constexpr double thirdProfile = 4.0;
constexpr double scaleNoteProfile = 3.0;
constexpr double outsideProfile = 1.0;

// These two weights share a scale with the long notes, which scoreEveryKey brings to a sum of 2.
// With all three present the evidence totals 6.5, so a root named by the last note alone holds 3 /
// 6.5 = 0.46 of it.
constexpr double lastNoteTonicWeight = 3.0;
constexpr double firstNoteTonicWeight = 1.5;
constexpr double longNoteSeconds = 0.5;
constexpr float tonicBonus = 0.12f;           // at a root that holds every bit of tonic evidence
constexpr float majorMinorPreference = 0.02f; // the common scales win a tie
constexpr float unsungShare = 0.03f;          // less of the sung time than this counts as not sung
constexpr float relativeCloseness = 0.1f;     // fits this close leave relative keys undecided
constexpr float leastInScaleShare = 0.85f;    // an even spread over all twelve notes holds 7/12
// A score this far below the best gets e^-1, about 0.37, of the best key's confidence. A smaller
// value sharpens the ranking, a larger one flattens it.
constexpr float confidenceTemperature = 0.04f;
constexpr float confidenceWhenModesTie = 0.7f; // scaled down: unsung degrees leave it open

// The profile is built on root 0; correlation rotates it, so one profile serves all twelve roots
// of a scale.
std::array<double, 12> profileOf (int scaleIndex)
{
    const auto mask = buildScaleMask (0, scaleIndex);
    // A scale with both thirds counts the major one as its third. In a scale with neither, index 3
    // fails the mask test below and gets the outside weight.
    const int third = mask[4] ? 4 : 3;
    std::array<double, 12> profile{};
    for (int i = 0; i < 12; ++i)
    {
        // This test comes before the fifth and third, so a scale that lacks the perfect fifth gets
        // no fifth weight at 7.
        if (!mask[(size_t) i])
            profile[(size_t) i] = outsideProfile;
        else if (i == 0)
            profile[(size_t) i] = tonicProfile;
        else if (i == 7)
            profile[(size_t) i] = fifthProfile;
        else if (i == third)
            profile[(size_t) i] = thirdProfile;
        else
            profile[(size_t) i] = scaleNoteProfile;
    }
    return profile;
}

/** Pearson correlation of the sung shares with a profile rotated onto a root. */
float correlation (const std::array<float, 12>& shares, const std::array<double, 12>& profile, int root)
{
    // The shares sum to 1 over twelve classes, so their mean needs no summing.
    const double meanShare = 1.0 / 12.0;
    const double meanProfile = std::accumulate (profile.begin(), profile.end(), 0.0) / 12.0;
    double products = 0.0, shareSquares = 0.0, profileSquares = 0.0;
    for (int pc = 0; pc < 12; ++pc)
    {
        const double s = shares[(size_t) pc] - meanShare;
        // Rotation: for root 9, pitch class 0 reads profile index 3, since -9 wraps to 3. This
        // relies on pitchClassOf wrapping negative numbers into 0..11.
        const double p = profile[(size_t) pitchClassOf (pc - root)] - meanProfile;
        products += s * p;
        shareSquares += s * s;
        profileSquares += p * p;
    }
    const double denominator = std::sqrt (shareSquares * profileSquares);
    // Perfectly even shares have no variance and would divide by zero; they count as no
    // correlation.
    return denominator > 0.0 ? (float) (products / denominator) : 0.0f;
}

// Scales the weights to a sum of 1. With no weight at all the shares are all zero instead of NaN,
// so an estimate without notes can still draw its histogram.
std::array<float, 12> sharesOf (const std::array<double, 12>& weights)
{
    const double total = std::accumulate (weights.begin(), weights.end(), 0.0);
    std::array<float, 12> shares{};
    for (size_t i = 0; i < 12; ++i)
        shares[i] = total > 0.0 ? (float) (weights[i] / total) : 0.0f;
    return shares;
}

/** Share of the sung time on the pitch classes that one scale has and the other lacks. */
float shareOnlyIn (const std::array<bool, 12>& in, const std::array<bool, 12>& notIn,
                   const std::array<float, 12>& shares)
{
    float share = 0.0f;
    for (size_t pc = 0; pc < 12; ++pc)
        if (in[pc] && !notIn[pc])
            share += shares[pc];
    return share;
}

float inScaleShare (const KeyCandidate& key, const std::array<float, 12>& shares)
{
    // The empty second mask is all false, so nothing is excluded and the result is the whole sung
    // share inside the key's scale.
    return shareOnlyIn (buildScaleMask (key.rootNote, key.scaleIndex), {}, shares);
}

bool isMajorOrMinor (int scaleIndex) noexcept
{
    return scaleIndex == majorIndex || scaleIndex == minorIndex;
}

// The relative minor lies nine semitones above the major root: C Major (0) pairs with A Minor (9),
// and G Major gives 7 + 9 = 16, which wraps to 4, E Minor. Both argument orders are accepted,
// because the callers' order follows the scores.
bool areRelatives (const KeyCandidate& a, const KeyCandidate& b) noexcept
{
    if (a.scaleIndex == majorIndex && b.scaleIndex == minorIndex)
        return pitchClassOf (a.rootNote + 9) == b.rootNote;
    if (a.scaleIndex == minorIndex && b.scaleIndex == majorIndex)
        return pitchClassOf (b.rootNote + 9) == a.rootNote;
    return false;
}
} // namespace

void KeyDetector::reset()
{
    *this = KeyDetector();
}

void KeyDetector::addNote (const SungNote& note)
{
    const double duration = note.durationSeconds();
    // Written as a negated comparison so that a NaN duration is rejected along with zero and
    // negative ones.
    if (!(duration > 0.0) || !std::isfinite (note.medianMidi))
        return;
    // Louder notes count more, but a soft note still counts: the ear hears both.
    const double levelWeight = std::pow (10.0, std::clamp ((double) note.levelDb, -60.0, 0.0) / 40.0);
    const int pc = pitchClassOf (note.midiNote);
    // The divisor 40 makes the weight the square root of the amplitude: 0 dB gives 1, -20 dB about
    // 0.32, and -60 dB or less about 0.03.
    pitchClassWeight[(size_t) pc] += duration * levelWeight;
    // Long notes are weighted by duration alone, without level, since they speak for the tonic and
    // not for the histogram.
    if (duration >= longNoteSeconds)
        longNoteWeight[(size_t) pc] += duration;
    // Set once and then held until reset, whereas the last pitch class below follows each accepted
    // note.
    if (firstPitchClass < 0)
        firstPitchClass = pc;
    lastPitchClass = pc;
    // Plain seconds without the level weight, so quiet singing reaches the minimum for an estimate
    // as fast as loud singing.
    voicedSeconds += duration;
}

void KeyDetector::addNotes (const std::vector<SungNote>& notes)
{
    for (const auto& note : notes)
        addNote (note);
}

// Returns all 144 candidates, best first. The confidence stays 0 here, because it depends on which
// candidates estimate keeps.
std::vector<KeyDetector::Scored> KeyDetector::scoreEveryKey() const
{
    const auto shares = sharesOf (pitchClassWeight);

    auto tonic = longNoteWeight;
    const double longTotal = std::accumulate (tonic.begin(), tonic.end(), 0.0);
    // Brings the long notes to a fixed sum of 2, so that a long take cannot drown the first and
    // last note. Without long notes the other two share the evidence between them.
    if (longTotal > 0.0)
        for (auto& w : tonic)
            w *= 2.0 / longTotal;
    if (firstPitchClass >= 0)
        tonic[(size_t) firstPitchClass] += firstNoteTonicWeight;
    if (lastPitchClass >= 0)
        tonic[(size_t) lastPitchClass] += lastNoteTonicWeight;
    // Normalised again, so a root that is first, last and sole long note has share 1 and earns the
    // full tonicBonus.
    const auto tonicShares = sharesOf (tonic);

    std::vector<Scored> scored;
    for (int scale = firstScaleIndex; scale <= lastScaleIndex; ++scale)
    {
        const auto profile = profileOf (scale);
        for (int root = 0; root < 12; ++root)
        {
            // The fit is kept apart from the score: later comparisons of how well keys match must
            // not include the bonuses.
            const float fit = correlation (shares, profile, root);
            float score = fit + tonicBonus * tonicShares[(size_t) root];
            if (isMajorOrMinor (scale))
                score += majorMinorPreference;
            scored.push_back ({ { root, scale, 0.0f, fit }, score });
        }
    }

    // Another scale beats a major or minor key only on sung notes that the key lacks, or, with
    // the same sung notes, by more evidence of its own tonic: otherwise the common key wins.
    std::vector<float> caps (scored.size(), std::numeric_limits<float>::max());
    // Example: D Dorian has the notes of C Major, so nothing is sung outside the key. Unless D
    // holds more tonic evidence than C, its score is capped 0.001 below that of C Major. With
    // several such keys the lowest cap applies. Caps are collected first and applied afterwards,
    // and major and minor keys get none, so the key scores read here are final.
    for (size_t c = 0; c < scored.size(); ++c)
    {
        const auto& mode = scored[c].candidate;
        if (isMajorOrMinor (mode.scaleIndex))
            continue;
        const auto modeMask = buildScaleMask (mode.rootNote, mode.scaleIndex);
        for (const auto& key : scored)
        {
            if (!isMajorOrMinor (key.candidate.scaleIndex))
                continue;
            const auto keyMask = buildScaleMask (key.candidate.rootNote, key.candidate.scaleIndex);
            if (shareOnlyIn (modeMask, keyMask, shares) < unsungShare &&
                tonicShares[(size_t) mode.rootNote] <= tonicShares[(size_t) key.candidate.rootNote])
                caps[c] = std::min (caps[c], key.score - 0.001f);
        }
    }
    for (size_t c = 0; c < scored.size(); ++c)
    {
        // Marks a candidate that a common key covers even if its own score was already below the
        // cap.
        scored[c].subsumed = caps[c] < std::numeric_limits<float>::max();
        scored[c].score = std::min (scored[c].score, caps[c]);
    }

    // Stable, so equal scores keep the order of creation: lower scale index first, then lower
    // root. The result is then the same on every run.
    std::stable_sort (scored.begin(), scored.end(),
                      [] (const Scored& a, const Scored& b) { return a.score > b.score; });
    return scored;
}

int KeyDetector::longestPitchClass() const
{
    // On a tie the lowest pitch class wins, as max_element returns the first maximum.
    const auto longest = std::max_element (longNoteWeight.begin(), longNoteWeight.end());
    return *longest > 0.0 ? (int) (longest - longNoteWeight.begin()) : -1;
}

int KeyDetector::tonicEvidenceFavours (KeyEstimate::Evidence evidence) const
{
    switch (evidence)
    {
        case KeyEstimate::Evidence::lastNote:
            return lastPitchClass;
        case KeyEstimate::Evidence::firstNote:
            return firstPitchClass;
        case KeyEstimate::Evidence::longNotes:
            return longestPitchClass();
        case KeyEstimate::Evidence::profile:
            break;
    }
    // -1 equals no root, so absent evidence can be compared with a root without a separate check.
    return -1;
}

KeyEstimate::Evidence KeyDetector::decideBetweenRelatives (int rootA, int rootB) const
{
    using Evidence = KeyEstimate::Evidence;
    // Evidence that points to a third note is passed over. Between C and A, a last note G says
    // nothing, so a first note A decides.
    for (auto evidence : { Evidence::lastNote, Evidence::firstNote, Evidence::longNotes })
    {
        const int favoured = tonicEvidenceFavours (evidence);
        if (favoured == rootA || favoured == rootB)
            return evidence;
    }
    return Evidence::profile;
}

KeyEstimate KeyDetector::estimate (int onlyScaleIndex) const
{
    // Any index outside 1..12, negative ones included, means a search through every scale.
    if (onlyScaleIndex < firstScaleIndex || onlyScaleIndex > lastScaleIndex)
        onlyScaleIndex = 0;
    KeyEstimate result;
    result.voicedSeconds = voicedSeconds;
    // Filled in before the early returns, so the histogram can be shown along with a shortage.
    result.pitchClassShare = sharesOf (pitchClassWeight);

    if (voicedSeconds < minimumVoicedSeconds)
    {
        result.shortage = "not enough evidence: " + juce::String (voicedSeconds, 1) +
                          " s of steady singing heard, about " + juce::String (minimumVoicedSeconds, 0) +
                          " s needed";
        return result;
    }

    // Kept whole beside the filtered list, because the search for an equally fitting mode needs
    // the subsumed candidates.
    const auto everyKey = scoreEveryKey();
    // The ranking leaves out what a major or minor key already says; the confidences are shares
    // among the keys that remain.
    std::vector<Scored> scored;
    // At least twelve candidates survive: one scale has twelve roots, and the 24 major and minor
    // keys are not subsumed. The accesses to the first three entries below depend on this. The
    // copy keeps the descending order.
    std::copy_if (everyKey.begin(), everyKey.end(), std::back_inserter (scored),
                  [onlyScaleIndex] (const Scored& s)
                  {
                      return onlyScaleIndex > 0 ? s.candidate.scaleIndex == onlyScaleIndex : !s.subsumed;
                  });
    // The correlation compares shapes and yields a winner even for notes spread across all keys,
    // so the winner must also hold 85 % of the sung time.
    if (inScaleShare (scored.front().candidate, result.pitchClassShare) < leastInScaleShare)
    {
        result.shortage = "not enough evidence: the sung notes fit no key";
        return result;
    }

    // Confidences follow the scores; a decision between relatives below keeps their order.
    const float best = scored.front().score;
    float total = 0.0f;
    // Subtracting the best score makes the largest exponent 0, so the sum is at least 1 and the
    // division is well defined. The total covers all remaining keys, so the three confidences
    // shown usually add up to less than 100 %.
    for (const auto& s : scored)
        total += std::exp ((s.score - best) / confidenceTemperature);
    std::array<float, 3> confidences{};
    for (size_t i = 0; i < confidences.size(); ++i)
        confidences[i] = std::exp ((scored[i].score - best) / confidenceTemperature) / total;

    // Relative major and minor share their notes: the tonic's evidence decides between them.
    if (areRelatives (scored[0].candidate, scored[1].candidate) &&
        std::abs (scored[0].candidate.fit - scored[1].candidate.fit) < relativeCloseness)
    {
        result.relativeAmbiguity = true;
        result.decidedBy =
            decideBetweenRelatives (scored[0].candidate.rootNote, scored[1].candidate.rootNote);
        if (result.decidedBy != KeyEstimate::Evidence::profile &&
            tonicEvidenceFavours (result.decidedBy) == scored[1].candidate.rootNote)
            std::swap (scored[0], scored[1]);
    }

    for (size_t i = 0; i < result.ranking.size(); ++i)
    {
        result.ranking[i] = scored[i].candidate;
        result.ranking[i].confidence = confidences[i];
    }

    // A mode of the same root that differs only on degrees that are never sung fits as well.
    const auto& top = result.ranking[0];
    if (isMajorOrMinor (top.scaleIndex))
    {
        const auto topMask = buildScaleMask (top.rootNote, top.scaleIndex);
        // Below -1, the lowest possible correlation, so the first mode that qualifies is taken.
        float bestModeFit = -2.0f;
        for (const auto& s : everyKey)
        {
            const auto& c = s.candidate;
            if (c.rootNote != top.rootNote || isMajorOrMinor (c.scaleIndex) || c.scaleIndex == 5 ||
                c.scaleIndex == 6)
                continue;
            const auto mask = buildScaleMask (c.rootNote, c.scaleIndex);
            // Both directions must be nearly unsung. For a scale that differs from C Major just by
            // B flat in place of B, each of the two notes must hold less than 3 % of the sung
            // time.
            if (shareOnlyIn (mask, topMask, result.pitchClassShare) < unsungShare &&
                shareOnlyIn (topMask, mask, result.pitchClassShare) < unsungShare && c.fit > bestModeFit)
            {
                bestModeFit = c.fit;
                result.equallyFittingMode = c;
            }
        }
        if (result.equallyFittingMode.scaleIndex != 0)
        {
            const auto mask = buildScaleMask (top.rootNote, result.equallyFittingMode.scaleIndex);
            // Collects intervals above the root from either scale, in rising order: the B and B
            // flat example gives 10 and 11, which describe uses as indices into its degree names.
            for (int i = 0; i < 12; ++i)
                if (mask[(size_t) pitchClassOf (top.rootNote + i)] !=
                    topMask[(size_t) pitchClassOf (top.rootNote + i)])
                    result.unsungDegrees.push_back (i);
            // A confidence of 0.8 becomes 0.56. The ranking is not sorted again, so first place
            // stays even if the second now shows a higher figure.
            result.ranking[0].confidence *= confidenceWhenModesTie;
        }
    }

    // Reached by complete estimates alone; both early returns leave it false and set the shortage
    // text instead.
    result.enoughEvidence = true;
    return result;
}

juce::String KeyEstimate::keyName (const KeyCandidate& candidate, const juce::StringArray& scaleNames)
{
    // The scale index is used directly, so the names must include the entry for index 0, ahead of
    // Major.
    return noteName (candidate.rootNote) + " " + scaleNames[candidate.scaleIndex];
}

juce::String KeyEstimate::histogramBars() const
{
    // Eighths of a block, from the share of the most sung pitch class.
    static const char* const bars[] = { " ",      "\u2581", "\u2582", "\u2583", "\u2584",
                                        "\u2585", "\u2586", "\u2587", "\u2588" };
    const float most = *std::max_element (pitchClassShare.begin(), pitchClassShare.end());
    juce::String text;
    for (int pc = 0; pc < 12; ++pc)
    {
        // The most sung class gets 8 and the others scale to it: a share of 0.1 against a maximum
        // of 0.3 gives 2.67, rounded to 3. The result stays within the nine bar texts.
        const int eighths = most > 0.0f ? juce::roundToInt (8.0f * pitchClassShare[(size_t) pc] / most) : 0;
        // The bar texts hold UTF-8 bytes, and a JUCE string built from a plain char pointer
        // expects ASCII, hence the explicit pointer type.
        text << (pc > 0 ? " " : "") << noteName (pc) << juce::String (juce::CharPointer_UTF8 (bars[eighths]));
    }
    return text;
}

juce::String KeyEstimate::describe (const juce::StringArray& scaleNames) const
{
    juce::String text;
    text << "sung notes: " << histogramBars() << "  (" << juce::String (voicedSeconds, 1) << " s)\n";
    if (!enoughEvidence)
        return text + shortage + "\n";

    for (size_t i = 0; i < ranking.size(); ++i)
        text << juce::String ((int) i + 1) << ". " << keyName (ranking[i], scaleNames) << "  "
             << juce::String (juce::roundToInt (ranking[i].confidence * 100.0f)) << " %\n";

    if (relativeAmbiguity)
    {
        // Indexed by the Evidence value, so the order must match the enum: profile, last note,
        // first note, long notes.
        static const char* const evidenceTexts[] = { "the weight of the tonic, third and fifth",
                                                     "the last note", "the first note", "the longest notes" };
        text << keyName (ranking[0], scaleNames) << " and " << keyName (ranking[1], scaleNames)
             << " share their notes; " << evidenceTexts[(int) decidedBy] << " decided\n";
    }
    if (equallyFittingMode.scaleIndex != 0)
    {
        static const char* const degreeNames[] = { "1st",      "flat 2nd", "2nd",      "flat 3rd",
                                                   "3rd",      "4th",      "flat 5th", "5th",
                                                   "flat 6th", "6th",      "flat 7th", "7th" };
        juce::StringArray degrees;
        for (int d : unsungDegrees)
            degrees.add (degreeNames[d]);
        // Two degrees read as "the flat 7th and the 7th are never sung"; a single one takes "is".
        text << keyName (equallyFittingMode, scaleNames) << " fits as well: the "
             << degrees.joinIntoString (" and the ") << (unsungDegrees.size() > 1 ? " are" : " is")
             << " never sung\n";
    }
    return text;
}

} // namespace velquist
