/*
 * Turns a time-ordered list of pitch estimates into notes in three stages. transcribe measures the
 * hop and splits the voiced estimates into stretches wherever a gap is too long to bridge. For
 * each stretch long enough, a Stretch object smooths the pitch, finds steady runs in single
 * semitones, folds scoops, fall-offs and passages into their neighbours and writes one note per
 * remaining run. Inside a stretch all work is done in positions in its index list, not in
 * positions in the estimates; timeAt and midiAt translate. Nothing is kept between calls.
 */
#include "MelodyTranscriber.h"

#include <algorithm>
#include <cmath>

namespace velquist
{

namespace
{
constexpr double smoothingHalfWindowSeconds = 0.09; // a median over a whole vibrato cycle (5-6 Hz)
constexpr double slopeHalfSpanSeconds = 0.02;
constexpr double steadySlopeSemitonesPerSecond = 8.0; // scoops and slides move faster than this
constexpr float newNoteDistanceSemitones = 0.55f;     // from the held note, before another is taken
// Used when the steps between estimates give no positive hop, for instance with a single estimate.
constexpr double fallbackHopSeconds = 128.0 / 48000.0;
// A short stay in another semitone at the start of a voiced stretch is a scoop into the note,
// at its end a fall-off, and between two notes the passage from one to the other.
constexpr double scoopSeconds = 0.15;
constexpr double fallSeconds = 0.1;
constexpr double passageSeconds = 0.09;

// Both ends are inclusive. Runs in a list are in time order and do not overlap, which the joining
// and boundary code rely on.
struct Run
{
    int note;
    size_t first; // positions in the segment's list of voiced estimates
    size_t last;
};

// Takes a copy because nth_element reorders the values. For an even count it returns the upper of
// the two middle values: 1, 2, 3, 4 gives 3.
float medianOf (std::vector<float> values)
{
    if (values.empty())
        return 0.0f;
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

double hopOf (const std::vector<PitchEstimate>& estimates)
{
    // The median of up to 64 steps ignores the odd irregular step, which would distort a mean.
    std::vector<float> steps;
    for (size_t i = 1; i < estimates.size() && steps.size() < 64; ++i)
        steps.push_back ((float) (estimates[i].timeSeconds - estimates[i - 1].timeSeconds));
    const double hop = medianOf (steps);
    return hop > 0.0 ? hop : fallbackHopSeconds;
}

bool isVoiced (const PitchEstimate& e) noexcept
{
    return e.voiced && std::isfinite (e.midi) && e.midi > 0.0f;
}

/** Indices of the voiced estimates of each voicing stretch, short drop-outs bridged. */
std::vector<std::vector<size_t>> voicedStretches (const std::vector<PitchEstimate>& estimates)
{
    std::vector<std::vector<size_t>> stretches;
    std::vector<size_t> current;
    for (size_t i = 0; i < estimates.size(); ++i)
    {
        if (!isVoiced (estimates[i]))
            continue;
        // Measures the time between neighbouring voiced estimates, so it needs no count of the
        // unvoiced ones. The small tolerance keeps a gap of exactly the limit bridged despite
        // rounding.
        if (!current.empty() &&
            estimates[i].timeSeconds - estimates[current.back()].timeSeconds > MelodyTranscriber::bridgedGapSeconds + 1.0e-9)
        {
            stretches.push_back (std::move (current));
            // A moved-from vector has an unspecified content, so it is cleared before reuse.
            current.clear();
        }
        current.push_back (i);
    }
    if (!current.empty())
        stretches.push_back (std::move (current));
    return stretches;
}

// One voiced stretch and its smoothed pitch. It keeps references to both lists, so it must not
// outlive them; transcribe uses it within a single statement. The index list must not be empty.
class Stretch
{
public:
    Stretch (const std::vector<PitchEstimate>& allEstimates, const std::vector<size_t>& voicedIndices,
             double hopSeconds)
        : estimates (allEstimates)
        , indices (voicedIndices)
        , hop (hopSeconds)
    {
        smoothPitch();
    }

    void appendNotes (std::vector<SungNote>& notes) const
    {
        const auto runs = findRuns();
        if (runs.empty())
        {
            // Pitch that never settles long enough in one semitone still becomes one note, at the
            // rounded median of the whole stretch.
            appendNote (notes, 0, indices.size() - 1, (int) std::lround (medianMidi (0, indices.size() - 1)));
            return;
        }
        size_t start = 0;
        for (size_t r = 0; r < runs.size(); ++r)
        {
            const bool isLast = r + 1 == runs.size();
            // The notes cover the stretch without gaps or overlap. A boundary lies after the end
            // of one run and no later than the start of the next, so each note contains its whole
            // run and is not empty.
            const size_t end = isLast ? indices.size() : boundaryBetween (runs[r], runs[r + 1]);
            appendNote (notes, start, end - 1, runs[r].note);
            start = end;
        }
    }

private:
    const std::vector<PitchEstimate>& estimates;
    const std::vector<size_t>& indices;
    double hop;
    std::vector<float> smoothed;

    double timeAt (size_t position) const { return estimates[indices[position]].timeSeconds; }
    float midiAt (size_t position) const { return estimates[indices[position]].midi; }

    void smoothPitch()
    {
        smoothed.resize (indices.size());
        // Both window edges move forward only, following p, so finding the windows takes linear
        // time. Near the ends of the stretch the window is cut short on the outer side.
        size_t low = 0, high = 0;
        std::vector<float> window;
        for (size_t p = 0; p < indices.size(); ++p)
        {
            while (timeAt (p) - timeAt (low) > smoothingHalfWindowSeconds)
                ++low;
            while (high + 1 < indices.size() && timeAt (high + 1) - timeAt (p) <= smoothingHalfWindowSeconds)
                ++high;
            window.clear();
            for (size_t q = low; q <= high; ++q)
                window.push_back (midiAt (q));
            smoothed[p] = medianOf (window);
        }
    }

    bool isSteady (size_t p) const
    {
        // At a hop of 4 ms the span is 5 estimates on each side. The slope limit then allows a
        // change of just under 0.32 semitones over 40 ms.
        const auto span = (size_t) std::max (1.0, std::round (slopeHalfSpanSeconds / hop));
        const size_t before = p >= span ? p - span : 0;
        const size_t after = std::min (indices.size() - 1, p + span);
        // Happens with a single estimate, where the slope would be 0 / 0.
        if (after == before)
            return true;
        const double slope = (smoothed[after] - smoothed[before]) / (timeAt (after) - timeAt (before));
        return std::abs (slope) < steadySlopeSemitonesPerSecond;
    }

    /** Steady stretches of one note each, long enough to count, neighbours of one note joined. */
    std::vector<Run> findRuns() const
    {
        std::vector<Run> runs;
        int held = -1;
        for (size_t p = 0; p < indices.size(); ++p)
        {
            // Skipped positions do not close a run: if the same note is held afterwards, the run
            // extends across them.
            if (!isSteady (p))
                continue;
            // The distance exceeds half a semitone, so a pitch hovering between two notes does not
            // flip back and forth. With 60 held, 60.52 stays 60, while 60.6 becomes 61.
            if (held < 0 || std::abs (smoothed[p] - (float) held) > newNoteDistanceSemitones)
                held = (int) std::lround (smoothed[p]);
            if (!runs.empty() && runs.back().note == held)
                runs.back().last = p;
            else
                runs.push_back ({ held, p, p });
        }

        std::vector<Run> kept;
        for (const auto& run : runs)
        {
            // Dropping a short run can leave two runs of one note side by side. Joining them makes
            // 60, a brief 61 and 60 again a single 60.
            if (lengthOf (run) < MelodyTranscriber::minimumNoteSeconds)
                continue;
            joinOrAppend (kept, run);
        }
        return withoutScoopsAndPassages (kept);
    }

    // An estimate stands for one hop of time, so a run of one position lasts one hop, not zero.
    double lengthOf (const Run& run) const { return timeAt (run.last) - timeAt (run.first) + hop; }

    static void joinOrAppend (std::vector<Run>& runs, const Run& run)
    {
        if (!runs.empty() && runs.back().note == run.note)
            runs.back().last = run.last;
        else
            runs.push_back (run);
    }

    std::vector<Run> withoutScoopsAndPassages (std::vector<Run> runs) const
    {
        // Absorbs one run per pass and then starts over, because a merge changes lengths and which
        // run is first or last. Each pass that changes something removes at least one run, so the
        // loop ends. A sole remaining run is kept, however short.
        for (bool changed = true; changed && runs.size() > 1;)
        {
            changed = false;
            for (size_t r = 0; r < runs.size() && !changed; ++r)
            {
                const bool first = r == 0, last = r + 1 == runs.size();
                const double limit = first ? scoopSeconds : (last ? fallSeconds : passageSeconds);
                if (lengthOf (runs[r]) >= limit)
                    continue;
                // Into the neighbour it leads to: the next one for a scoop, the previous one for
                // a fall-off, the nearer in pitch for a passage.
                const bool intoNext = first || (!last && std::abs (runs[r + 1].note - runs[r].note) <=
                                                             std::abs (runs[r - 1].note - runs[r].note));
                // A passage equally far from both sides goes to the next note: a brief 61 between
                // 60 and 62 becomes part of 62. Extending the neighbour keeps the absorbed time
                // inside a note.
                if (intoNext)
                    runs[r + 1].first = runs[r].first;
                else
                    runs[r - 1].last = runs[r].last;
                runs.erase (runs.begin() + (std::ptrdiff_t) r);
                // Removing a passage can bring two runs of the same note together, which must be
                // one before lengths are checked again.
                std::vector<Run> joined;
                for (const auto& run : runs)
                    joinOrAppend (joined, run);
                runs = std::move (joined);
                changed = true;
            }
        }
        return runs;
    }

    /** Where the pitch crosses halfway from one run's note to the next's. */
    size_t boundaryBetween (const Run& from, const Run& to) const
    {
        // From 60 to 62 the boundary is the first position between the runs whose smoothed pitch
        // reaches 61. If none does, or the runs touch, the next run's start is used.
        const float halfway = 0.5f * (float) (from.note + to.note);
        const bool rising = to.note > from.note;
        for (size_t p = from.last + 1; p < to.first; ++p)
            if (rising ? smoothed[p] >= halfway : smoothed[p] <= halfway)
                return p;
        return to.first;
    }

    float medianMidi (size_t first, size_t last) const
    {
        // Uses the raw pitch, not the smoothed one, over an inclusive range.
        std::vector<float> values;
        for (size_t p = first; p <= last; ++p)
            values.push_back (midiAt (p));
        return medianOf (values);
    }

    void appendNote (std::vector<SungNote>& notes, size_t first, size_t last, int note) const
    {
        std::vector<float> levels;
        for (size_t p = first; p <= last; ++p)
            levels.push_back (estimates[indices[p]].levelDb);

        SungNote sung;
        sung.startSeconds = timeAt (first);
        // Inside a stretch a note ends exactly where the next estimate begins, so neighbouring
        // notes meet. The last one gets one hop for its final estimate.
        sung.endSeconds = last + 1 < indices.size() ? timeAt (last + 1) : timeAt (last) + hop;
        sung.midiNote = note;
        // Taken over the whole note, including absorbed scoops, so it can lie away from midiNote,
        // which comes from the steady run.
        sung.medianMidi = medianMidi (first, last);
        sung.levelDb = medianOf (levels);
        notes.push_back (sung);
    }
};
} // namespace

int SungNote::velocity() const noexcept
{
    const double scaled = 1.0 + (levelDb + 60.0) / 60.0 * 126.0;
    // -30 dB gives 1 + 0.5 * 126 = 64. A level that is NaN or infinite becomes 1, and clamping
    // before rounding keeps lround in range.
    return (int) std::lround (std::clamp (std::isfinite (scaled) ? scaled : 1.0, 1.0, 127.0));
}

std::vector<SungNote> MelodyTranscriber::transcribe (const std::vector<PitchEstimate>& estimates)
{
    const double hop = hopOf (estimates);
    std::vector<SungNote> notes;
    for (const auto& stretch : voicedStretches (estimates))
    {
        // The hop counts the last estimate's own time: six estimates 10 ms apart last 60 ms and
        // just qualify. The tolerance in the next check absorbs rounding.
        const double length =
            estimates[stretch.back()].timeSeconds - estimates[stretch.front()].timeSeconds + hop;
        if (length + 1.0e-9 < minimumNoteSeconds)
            continue;
        Stretch (estimates, stretch, hop).appendNotes (notes);
    }
    return notes;
}

} // namespace velquist
