/*
 * Makes sine and noise spans as float vectors and measures the peak, RMS, decibel level and
 * single-frequency amplitude of a span. The measures take a pointer and a count, so a test can
 * measure part of a buffer, and nothing here keeps state between calls.
 */
#pragma once

// Signal makers and measures shared by the tests.

#include <cmath>
#include <juce_audio_basics/juce_audio_basics.h>
#include <random>
#include <vector>

namespace velquist::test
{

inline constexpr double pi = 3.14159265358979323846;

inline std::vector<float> makeSine (double frequencyHz, double sampleRate, int numSamples,
                                    float amplitude = 0.5f, double phase = 0.0)
{
    std::vector<float> out ((size_t) numSamples);
    // The phase comes from the index rather than a running sum, so rounding does not build up over
    // a long span.
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = amplitude * (float) std::sin (2.0 * pi * frequencyHz * i / sampleRate + phase);
    return out;
}

/** Seeded white noise, uniform in [-amplitude, amplitude]. */
inline std::vector<float> makeNoise (int numSamples, float amplitude = 0.5f, unsigned seed = 1)
{
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> out ((size_t) numSamples);
    for (auto& s : out)
        s = uniform (engine);
    return out;
}

inline float peakOf (const float* data, int numSamples)
{
    float peak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        peak = std::max (peak, std::abs (data[i]));
    return peak;
}

inline double rmsOf (const float* data, int numSamples)
{
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double) data[i] * data[i];
    return numSamples > 0 ? std::sqrt (sum / numSamples) : 0.0;
}

inline double toDb (double gain)
{
    // The floor keeps silence finite: a gain of 0 gives -240 dB.
    return 20.0 * std::log10 (std::max (gain, 1e-12));
}

/** Amplitude of one frequency component (Goertzel over the whole span). */
inline double amplitudeAt (const float* data, int numSamples, double frequencyHz, double sampleRate)
{
    const double w = 2.0 * pi * frequencyHz / sampleRate;
    double re = 0.0, im = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        re += data[i] * std::cos (w * i);
        im -= data[i] * std::sin (w * i);
    }
    // A sine of amplitude A over whole cycles sums to A * numSamples / 2, so this scaling gives A
    // back; numSamples must be above zero.
    return 2.0 * std::sqrt (re * re + im * im) / numSamples;
}

} // namespace velquist::test
