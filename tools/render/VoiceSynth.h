#pragma once

#include <cstdint>
#include <vector>

namespace velquist
{

/** A synthetic singing voice: a band-limited glottal pulse train, built harmonic by harmonic,
    shaped by the formants of a vowel, plus a little breath noise. Because the formant envelope
    is applied per harmonic, the vowel stays put whatever the pitch does, which makes it a fair
    test signal for pitch and formant processing. Deterministic for a given seed. */
class VoiceSynth
{
public:
    enum class Vowel
    {
        A,
        E,
        I,
        O,
        U
    };

    VoiceSynth (double sampleRate, std::uint32_t seed = 1);

    /** Renders one sample per entry of the tracks (same length): fundamental in Hz (0 or less
        is silence) and linear amplitude. The phase runs on between calls, so consecutive
        renders join without a click. */
    std::vector<float> render (const std::vector<float>& f0Hz, const std::vector<float>& amplitude,
                               Vowel vowel, float breathLevel = 0.015f);

    /** Gain of the vowel's formant envelope at a frequency, before the glottal tilt. */
    static float formantGain (Vowel vowel, float frequencyHz) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate;
    std::uint32_t noiseState;
    double fundamentalPhase = 0.0;
    float breathLowPass = 0.0f;
};

} // namespace velquist
