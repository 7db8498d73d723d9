#pragma once

// Random sung melodies in a given key, sung the demo's way (vibrato, scoops, 20-45 cents off),
// and the pitch estimates that the processor's detector makes of them.

#include "DemoPhrase.h"
#include "dsp/MelodyTranscriber.h"
#include "dsp/PitchDetector.h"
#include "dsp/ScaleQuantizer.h"

#include <cmath>
#include <random>
#include <vector>

namespace velquist::test
{

struct SungMelody
{
    std::vector<DemoPhrase::Note> notes;
    double lengthSeconds = 0.0;
};

/** A tonal melody: it starts on the tonic, third or fifth, walks the scale by steps and small
    leaps with the tonic triad more likely, and ends on a long tonic. Some notes are tied legato
    (no gap), some scooped; each is sung 20-45 cents off. */
inline SungMelody makeSungMelody (int rootNote, int scaleIndex, unsigned seed, int noteCount = 18,
                                  float vibratoCents = 25.0f)
{
    std::mt19937 random (seed);
    auto uniform = [&] (double low, double high)
    { return std::uniform_real_distribution<double> (low, high) (random); };
    auto chance = [&] (double p) { return uniform (0.0, 1.0) < p; };

    const auto mask = buildScaleMask (0, scaleIndex);
    std::vector<int> intervals;
    for (int i = 0; i < 12; ++i)
        if (mask[(size_t) i])
            intervals.push_back (i);
    const int degreesPerOctave = (int) intervals.size();
    auto midiOfDegree = [&] (int tonic, int degree)
    {
        const int octave = (int) std::floor ((double) degree / degreesPerOctave);
        const int within = degree - octave * degreesPerOctave;
        return tonic + 12 * octave + intervals[(size_t) within];
    };
    auto isTriad = [&] (int degree)
    {
        const int within = ((degree % degreesPerOctave) + degreesPerOctave) % degreesPerOctave;
        return within == 0 || within == 2 || within == 4;
    };

    const int tonic = 55 + ((rootNote + 12 - 7) % 12); // G3 .. F#4
    static const VoiceSynth::Vowel vowels[] = { VoiceSynth::Vowel::A, VoiceSynth::Vowel::E,
                                                VoiceSynth::Vowel::I, VoiceSynth::Vowel::O,
                                                VoiceSynth::Vowel::U };
    static const double lengths[] = { 0.25, 0.35, 0.45, 0.6, 0.8 };

    SungMelody melody;
    double time = 0.2;
    int degree = std::vector<int>{ 0, 2, 4 }[(size_t) (random() % 3)];
    for (int n = 0; n < noteCount; ++n)
    {
        const bool last = n + 1 == noteCount;
        if (last)
            degree = degree > degreesPerOctave / 2 ? degreesPerOctave : 0;
        const double length = last ? 1.0 : lengths[random() % 5];
        const float cents = (float) (uniform (20.0, 45.0) * (chance (0.5) ? 1.0 : -1.0));
        melody.notes.push_back ({ time, time + length, midiOfDegree (tonic, degree), cents, chance (0.3),
                                  vowels[random() % 5], vibratoCents });
        time += length + (chance (0.3) ? 0.0 : 0.08);

        // Steps more often than leaps, and the tonic triad more often than the other degrees.
        std::vector<int> choices;
        std::vector<double> weights;
        for (int step = -3; step <= 3; ++step)
        {
            const int next = degree + step;
            if (step == 0 || next < -2 || next > degreesPerOctave + 2)
                continue;
            const int within = ((next % degreesPerOctave) + degreesPerOctave) % degreesPerOctave;
            const double degreeWeight = within == 0 ? 3.0 : (isTriad (next) ? 2.0 : 1.0);
            choices.push_back (next);
            weights.push_back (degreeWeight * (4.0 - std::abs (step)));
        }
        degree = choices[std::discrete_distribution<size_t> (weights.begin(), weights.end()) (random)];
    }
    melody.lengthSeconds = time + 0.3;
    return melody;
}

inline std::vector<float> renderMelody (const SungMelody& melody, double sampleRate, unsigned seed = 3)
{
    return DemoPhrase::render (melody.notes, sampleRate, melody.lengthSeconds, seed);
}

/** The detector's estimates of a take, each at the middle of the stretch it analysed, with the
    input's level over that stretch. */
inline std::vector<PitchEstimate> detectorEstimates (const std::vector<float>& audio, double sampleRate)
{
    PitchDetector detector;
    detector.prepare (sampleRate);
    const int window = sampleRate > 60000.0 ? 2048 : 1024;
    std::vector<PitchEstimate> estimates;
    double energy = 0.0;
    for (size_t i = 0; i < audio.size(); ++i)
    {
        energy += (double) audio[i] * audio[i];
        if (i >= (size_t) window)
            energy -= (double) audio[i - (size_t) window] * audio[i - (size_t) window];
        if (!detector.pushSample (audio[i]))
            continue;
        PitchEstimate e;
        e.timeSeconds = ((double) i - window) / sampleRate;
        e.voiced = detector.voiced;
        e.midi = detector.voiced ? frequencyToMidi (detector.frequencyHz) : 0.0f;
        e.levelDb = (float) (10.0 * std::log10 (std::max (1.0e-12, energy / window)));
        estimates.push_back (e);
    }
    return estimates;
}

} // namespace velquist::test
