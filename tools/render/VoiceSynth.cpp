#include "VoiceSynth.h"

#include <algorithm>
#include <cmath>

namespace velquist
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr int maxHarmonics = 400;
// Harmonics stop below this fraction of the sample rate, so the source is band-limited.
constexpr double highestHarmonicFraction = 0.45;
// Spectral weights are refreshed every few samples; pitch moves far too slowly to notice.
constexpr int envelopeUpdateInterval = 32;

struct Formant
{
    float frequencyHz;
    float bandwidthHz;
    float gain;
};

struct VowelFormants
{
    Formant formants[4];
};

VowelFormants formantsOf (VoiceSynth::Vowel vowel) noexcept
{
    switch (vowel)
    {
        case VoiceSynth::Vowel::A:
            return { { { 730, 90, 1.0f }, { 1090, 110, 0.5f }, { 2440, 160, 0.25f }, { 3400, 250, 0.1f } } };
        case VoiceSynth::Vowel::E:
            return { { { 530, 80, 1.0f }, { 1840, 110, 0.45f }, { 2480, 160, 0.3f }, { 3500, 250, 0.1f } } };
        case VoiceSynth::Vowel::I:
            return { { { 290, 70, 1.0f }, { 2290, 110, 0.3f }, { 3010, 170, 0.25f }, { 3700, 250, 0.1f } } };
        case VoiceSynth::Vowel::O:
            return { { { 570, 80, 1.0f }, { 840, 100, 0.6f }, { 2410, 160, 0.15f }, { 3400, 250, 0.08f } } };
        case VoiceSynth::Vowel::U:
        default:
            return { { { 320, 70, 1.0f }, { 870, 100, 0.35f }, { 2240, 160, 0.1f }, { 3300, 250, 0.05f } } };
    }
}
} // namespace

VoiceSynth::VoiceSynth (double rate, std::uint32_t seed)
    : sampleRate (rate > 0.0 ? rate : 48000.0)
    , noiseState (seed == 0 ? 1u : seed)
{
}

float VoiceSynth::formantGain (Vowel vowel, float frequencyHz) noexcept
{
    const auto set = formantsOf (vowel);
    float gain = 0.02f; // the floor between formants
    for (const auto& f : set.formants)
    {
        // The magnitude of a resonance: -3 dB at half the bandwidth from its centre.
        const float x = (frequencyHz - f.frequencyHz) / (0.5f * f.bandwidthHz);
        gain += f.gain / std::sqrt (1.0f + x * x);
    }
    return gain;
}

std::vector<float> VoiceSynth::render (const std::vector<float>& f0Hz, const std::vector<float>& amplitude,
                                       Vowel vowel, float breathLevel)
{
    const size_t length = std::min (f0Hz.size(), amplitude.size());
    std::vector<float> out (length, 0.0f);
    std::vector<float> weights ((size_t) maxHarmonics, 0.0f);
    int harmonicCount = 0;

    for (size_t i = 0; i < length; ++i)
    {
        const double f0 = f0Hz[i];
        if (f0 <= 0.0)
        {
            harmonicCount = 0;
            continue;
        }

        if (i % envelopeUpdateInterval == 0 || harmonicCount == 0)
        {
            harmonicCount = std::min (maxHarmonics, (int) (highestHarmonicFraction * sampleRate / f0));
            float power = 0.0f;
            for (int k = 1; k <= harmonicCount; ++k)
            {
                // About -6 dB per octave: glottal source and lip radiation together.
                const float w = formantGain (vowel, (float) (k * f0)) / (float) k;
                weights[(size_t) k - 1] = w;
                power += 0.5f * w * w;
            }
            // Normalise to unit RMS, so amplitude is the level whatever the vowel and pitch.
            const float norm = power > 0.0f ? 1.0f / std::sqrt (2.0f * power) : 0.0f;
            for (int k = 0; k < harmonicCount; ++k)
                weights[(size_t) k] *= norm;
        }

        // One fundamental phase and sin (k phase) by recurrence: the harmonics stay locked
        // together like a pulse train, and a harmonic that appears as the pitch falls joins in
        // phase.
        fundamentalPhase += twoPi * f0 / sampleRate;
        if (fundamentalPhase >= twoPi)
            fundamentalPhase -= twoPi;
        const double twoCos = 2.0 * std::cos (fundamentalPhase);
        double previous = 0.0;
        double current = std::sin (fundamentalPhase);
        double sample = 0.0;
        for (int k = 1; k <= harmonicCount; ++k)
        {
            sample += weights[(size_t) k - 1] * current;
            const double next = twoCos * current - previous;
            previous = current;
            current = next;
        }

        noiseState = noiseState * 1664525u + 1013904223u;
        const float white = (float) (noiseState >> 8) / 8388608.0f - 1.0f;
        breathLowPass += 0.3f * (white - breathLowPass);
        const float breath = breathLevel * (white - breathLowPass);

        out[i] = amplitude[i] * ((float) sample + breath);
    }
    return out;
}

} // namespace velquist
