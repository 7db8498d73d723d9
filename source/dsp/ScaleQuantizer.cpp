#include "ScaleQuantizer.h"

#include <cmath>

namespace velquist
{

namespace
{
int pitchClass (int note) noexcept
{
    return ((note % 12) + 12) % 12;
}
} // namespace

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
    return names[pitchClass (note)];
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
        mask[(size_t) pitchClass (rootNote + intervals[row][i])] = true;
    return mask;
}

ScaleQuantizer::ScaleQuantizer()
    : scaleMask (buildScaleMask (0, 2))
{
}

void ScaleQuantizer::prepare (double newSampleRate, int hopSize)
{
    sampleRate = (newSampleRate > 8000.0) ? newSampleRate : 48000.0;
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
    root = pitchClass (root);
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

PitchTarget ScaleQuantizer::computeTarget (float, bool) noexcept
{
    tracking = false;
    return {};
}

int ScaleQuantizer::nearestScaleNote (float midi, int) const noexcept
{
    return (int) std::lround (midi);
}

int ScaleQuantizer::transposeByScaleSteps (int note, int) const noexcept
{
    return note;
}

} // namespace velquist
