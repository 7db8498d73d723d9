#include "ScaleQuantizer.h"

#include "SampleRates.h"

#include <cmath>

namespace velquist
{

float frequencyToMidi (float hz) noexcept
{
    if (!(hz > 1.0f))
        return 0.0f;
    return 12.0f * std::log2 (hz / 440.0f) + 69.0f;
}

float midiToFrequency (float midi) noexcept
{
    return 440.0f * std::exp2 ((midi - 69.0f) / 12.0f);
}

juce::String noteName (int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names[pitchClassOf (note)];
}

std::array<bool, 12> buildScaleMask (int rootNote, int scaleIndex) noexcept
{
    // Intervals above the root; -1 ends a row.
    static constexpr int intervals[13][13] = {
        { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1 }, // Chromatic
        { 0, 2, 4, 5, 7, 9, 11, -1 },                 // Major
        { 0, 2, 3, 5, 7, 8, 10, -1 },                 // Minor
        { 0, 2, 3, 5, 7, 8, 11, -1 },                 // Harmonic Minor
        { 0, 2, 3, 5, 7, 9, 11, -1 },                 // Melodic Minor
        { 0, 2, 4, 7, 9, -1 },                        // Pentatonic Major
        { 0, 3, 5, 7, 10, -1 },                       // Pentatonic Minor
        { 0, 3, 5, 6, 7, 10, -1 },                    // Blues
        { 0, 2, 3, 5, 7, 9, 10, -1 },                 // Dorian
        { 0, 2, 4, 5, 7, 9, 10, -1 },                 // Mixolydian
        { 0, 1, 3, 5, 7, 8, 10, -1 },                 // Phrygian
        { 0, 2, 4, 6, 7, 9, 11, -1 },                 // Lydian
        { 0, 1, 4, 5, 7, 8, 10, -1 },                 // Phrygian Dominant
    };
    constexpr int minorIndex = 2;
    const int row = (scaleIndex >= 0 && scaleIndex <= 12) ? scaleIndex : minorIndex;

    std::array<bool, 12> mask{};
    for (int i = 0; i < 13 && intervals[row][i] >= 0; ++i)
        mask[(size_t) pitchClassOf (rootNote + intervals[row][i])] = true;
    return mask;
}

ScaleQuantizer::ScaleQuantizer()
    : scaleMask (buildScaleMask (0, 2))
{
}

void ScaleQuantizer::prepare (double newSampleRate, int hopSize)
{
    sampleRate = servedSampleRate (newSampleRate);
    hop = std::max (16, hopSize);
    clearTracking();
}

void ScaleQuantizer::reset() noexcept
{
    clearTracking();
}

void ScaleQuantizer::clearTracking() noexcept
{
    tracking = false;
    heldNote = 60;
    smoothedTarget = 60.0f;
    smoothedDetected = 60.0f;
}

void ScaleQuantizer::setRootNote (int root) noexcept
{
    root = pitchClassOf (root);
    if (root == rootNote)
        return;
    rootNote = root;
    if (scaleType != customScaleIndex)
        scaleMask = buildScaleMask (rootNote, scaleType);
}

void ScaleQuantizer::setScaleType (int newScaleType) noexcept
{
    if (newScaleType == scaleType)
        return;
    scaleType = newScaleType;
    if (scaleType != customScaleIndex)
        scaleMask = buildScaleMask (rootNote, scaleType);
}

void ScaleQuantizer::setCustomNotes (const std::array<bool, 12>& notes) noexcept
{
    scaleMask = notes;
    bool any = false;
    for (bool on : notes)
        any = any || on;
    if (!any)
        scaleMask[(size_t) rootNote] = true;
}

PitchTarget ScaleQuantizer::computeTarget (float detectedHz, bool voiced) noexcept
{
    // Below this an estimate cannot be a sung note; it is treated as unvoiced.
    constexpr float lowestUsableHz = 20.0f;
    // Jumps larger than this are a new note, followed at once rather than smoothed.
    constexpr float slowPitchJumpSemitones = 1.5f;
    constexpr double slowPitchTimeConstantSeconds = 0.14;
    // Fast deviations up to this stay with humanize (vibrato); from the full value on they are
    // left uncorrected (scoops).
    constexpr float keptDeviationSemitones = 0.4f;
    constexpr float scoopRangeSemitones = 0.55f;
    constexpr float instantRetuneMs = 0.5f;
    // The detector's octave errors and their recovery move the estimate by about an octave at
    // once; gliding the correction across that would sweep audibly through every note between.
    constexpr float octaveLeapSemitones = 11.0f;

    PitchTarget target;
    if (!voiced || !std::isfinite (detectedHz) || detectedHz <= lowestUsableHz)
    {
        tracking = false;
        return target;
    }

    const float detected = frequencyToMidi (detectedHz);
    const double secondsPerEstimate = hop / sampleRate;
    const bool leaptAnOctave = tracking && std::abs (detected - smoothedDetected) >= octaveLeapSemitones;

    if (tracking && std::abs (detected - smoothedDetected) <= slowPitchJumpSemitones)
    {
        const auto fraction = (float) (1.0 - std::exp (-secondsPerEstimate / slowPitchTimeConstantSeconds));
        smoothedDetected += fraction * (detected - smoothedDetected);
    }
    else
    {
        smoothedDetected = detected;
    }

    const float deviation = detected - smoothedDetected;
    const float scoop =
        juce::jlimit (0.0f, 1.0f, (std::abs (deviation) - keptDeviationSemitones) / scoopRangeSemitones);
    const float kept = (1.0f - scoop) * deviation * humanize;

    const int note = nearestScaleNote (detected - kept, heldNote);
    heldNote = note;

    if (tracking && retuneSpeedMs > instantRetuneMs && !leaptAnOctave)
    {
        const auto fraction = (float) (1.0 - std::exp (-secondsPerEstimate / (retuneSpeedMs * 0.001)));
        smoothedTarget += fraction * ((float) note - smoothedTarget);
    }
    else
    {
        smoothedTarget = (float) note;
    }
    tracking = true;

    const float corrected = detected +
                            amount * (1.0f - humanize * scoop) * (smoothedTarget + kept - detected) +
                            transposeSemitones;

    target.detectedMidi = detected;
    target.noteMidi = (float) note;
    target.correctedMidi = corrected;
    target.targetHz = midiToFrequency (corrected);
    target.centsOff = (detected - (float) note) * 100.0f;
    target.noteNumber = note;
    fillHarmony (target);
    return target;
}

void ScaleQuantizer::fillHarmony (PitchTarget& target) const noexcept
{
    enum class Interval
    {
        octaveDown,
        octaveUp,
        scaleSteps
    };

    struct Voice
    {
        Interval interval;
        int steps;
        float pan;
    };

    struct Row
    {
        int count;
        std::array<Voice, 3> voices;
    };

    // Indexed by harmony mode: Off, Octave Down, Octave Up, Power 5th, Duet 3rd, Big Chorus,
    // Triad Wide. Scale steps count notes of the current mask, so in a seven-note scale 2 steps
    // are a diatonic third and 4 a fifth.
    static constexpr std::array<Row, 7> rows{ {
        { 0, {} },
        { 1, { { { Interval::octaveDown, 0, 0.0f } } } },
        { 1, { { { Interval::octaveUp, 0, 0.0f } } } },
        { 1, { { { Interval::scaleSteps, 4, 0.0f } } } },
        { 1, { { { Interval::scaleSteps, 2, 0.25f } } } },
        { 2, { { { Interval::scaleSteps, 2, -0.55f }, { Interval::scaleSteps, 4, 0.55f } } } },
        { 3,
          { { { Interval::scaleSteps, -2, -0.8f },
              { Interval::scaleSteps, 2, 0.8f },
              { Interval::scaleSteps, 4, 0.0f } } } },
    } };

    const auto mode = static_cast<int> (harmonyMode);
    if (mode < 0 || mode >= (int) rows.size())
        return;

    const float lead = target.correctedMidi;
    // The step voices keep the lead's fractional deviation (glide, vibrato, partial correction).
    const int anchor = (int) std::lround (lead);
    const float fraction = lead - (float) anchor;

    const auto& row = rows[(size_t) mode];
    target.harmonyCount = row.count;
    for (size_t k = 0; k < (size_t) row.count; ++k)
    {
        const auto& voice = row.voices[k];
        float midi = lead;
        if (voice.interval == Interval::octaveDown)
            midi = lead - 12.0f;
        else if (voice.interval == Interval::octaveUp)
            midi = lead + 12.0f;
        else
            midi = (float) transposeByScaleSteps (anchor, voice.steps) + fraction;

        target.harmonyHz[k] = midiToFrequency (midi);
        target.harmonyPan[k] = voice.pan;
    }
}

int ScaleQuantizer::nearestScaleNote (float midi, int previousNote) const noexcept
{
    // Keeps the candidate window inside int range for any finite input.
    constexpr float largestNote = 10000.0f;
    constexpr int searchSemitones = 12;
    constexpr float hysteresisSemitones = 0.14f;
    constexpr float humanizeHysteresisSemitones = 0.12f;

    if (!std::isfinite (midi))
        return previousNote;
    midi = juce::jlimit (-largestNote, largestNote, midi);

    const int rounded = (int) std::lround (midi);
    int best = rounded;
    float bestDistance = 1000.0f;
    // Ascending with a strict comparison, so that of two equally near notes the lower wins.
    for (int candidate = rounded - searchSemitones; candidate <= rounded + searchSemitones; ++candidate)
    {
        const float distance = std::abs (midi - (float) candidate);
        if (scaleMask[(size_t) pitchClassOf (candidate)] && distance < bestDistance)
        {
            best = candidate;
            bestDistance = distance;
        }
    }

    // The previous note is kept until the new one is clearly nearer, so a pitch hovering
    // between two notes does not flicker.
    const float margin = hysteresisSemitones + humanizeHysteresisSemitones * humanize;
    if (tracking && best != previousNote && scaleMask[(size_t) pitchClassOf (previousNote)] &&
        std::abs (midi - (float) previousNote) < bestDistance + margin)
        return previousNote;

    return best;
}

int ScaleQuantizer::transposeByScaleSteps (int note, int steps) const noexcept
{
    // Four octaves: more than any step count the harmony modes use, in any mask.
    constexpr int longestWalkSemitones = 48;

    if (steps == 0)
        return note;

    int allowed = 0;
    for (bool on : scaleMask)
        allowed += on ? 1 : 0;
    if (allowed <= 1)
        return steps > 0 ? note + 12 : note - 12;

    const int direction = steps > 0 ? 1 : -1;
    int remaining = std::abs (steps);
    for (int walked = 0; walked < longestWalkSemitones && remaining > 0; ++walked)
    {
        note += direction;
        if (scaleMask[(size_t) pitchClassOf (note)])
            --remaining;
    }
    return note;
}

} // namespace velquist
