#pragma once

// Helpers shared by the processor benchmarks: a processor set up as a host would, the demo
// voice at any rate, and the real-time factor counters.

#include "DemoPhrase.h"
#include "VoiceSynth.h"
#include "processor/VelquistAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <map>
#include <vector>

namespace velquist::bench
{

/** Seconds of audio per second of one core, and the same as a share of one core in percent. */
inline void addRealTimeCounters (benchmark::State& state, double audioSeconds)
{
    state.counters["x_real_time"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["pct_of_core"] =
        benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** Two seconds of a sung "A" at 220 Hz with vibrato: voiced throughout, so every analysis and
    grain does its whole work. */
inline std::vector<float> sungVowel (double sampleRate)
{
    const auto length = (size_t) (2.0 * sampleRate);
    std::vector<float> f0 (length), amplitude (length, 0.2f);
    for (size_t i = 0; i < length; ++i)
    {
        const double vibratoSemitones =
            0.4 * std::sin (2.0 * 3.141592653589793 * 5.5 * (double) i / sampleRate);
        f0[i] = 220.0f * (float) std::exp2 (vibratoSemitones / 12.0);
    }
    VoiceSynth synth (sampleRate);
    return synth.render (f0, amplitude, VoiceSynth::Vowel::A);
}

/** The demo phrase at a rate, rendered once per rate and kept for the whole run. */
inline const std::vector<float>& demoVoice (double sampleRate)
{
    static std::map<double, std::vector<float>> cache;
    auto& voice = cache[sampleRate];
    if (voice.empty())
        voice = DemoPhrase::render (sampleRate);
    return voice;
}

/** Sets a parameter to a plain value through the host's normalised setter. */
inline void setPlain (VelquistAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** Index of a factory preset by its name, -1 if there is none. */
inline int factoryPresetIndex (const juce::String& name)
{
    const auto& presets = getFactoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name == name)
            return (int) i;
    return -1;
}

/** Feeds the looped demo voice to a processor in host-sized stereo blocks. */
class DemoFeed
{
public:
    DemoFeed (double sampleRate, int blockSize)
        : voice (demoVoice (sampleRate))
        , buffer (2, blockSize)
    {
    }

    juce::AudioBuffer<float>& nextBlock()
    {
        const int n = buffer.getNumSamples();
        for (int i = 0; i < n; ++i)
        {
            const float x = voice[position];
            position = position + 1 < voice.size() ? position + 1 : 0;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        return buffer;
    }

private:
    const std::vector<float>& voice;
    juce::AudioBuffer<float> buffer;
    size_t position = 0;
};

} // namespace velquist::bench
