// The pitch shifter's cost per second of audio: the lead alone and with three harmony voices, at
// 48 and 96 kHz, in both latency modes.

#include "BenchSupport.h"
#include "dsp/PitchShifter.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
/** One iteration is one second of audio, with a new target every detector hop as the processor
    gives it: the lead three semitones up, a formant shift, and 0 or 3 harmony voices. */
void pitchShifterPerSecond (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const bool lowLatency = state.range (1) != 0;
    const auto harmonyVoices = (int) state.range (2);

    velquist::PitchShifter shifter;
    shifter.prepare (sampleRate, lowLatency);
    const auto voice = velquist::bench::sungVowel (sampleRate);
    const auto second = (size_t) sampleRate;
    const size_t hop = sampleRate > 60000.0 ? 256 : 128;
    const std::array<float, 3> harmonyHz{ 277.2f, 329.6f, 110.0f }, pans{ -0.5f, 0.5f, 0.0f };

    size_t position = 0;
    std::int64_t samples = 0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        // As in the processor's block loop: envelopes that decay towards zero must not turn
        // denormal and stall the timing.
        juce::ScopedNoDenormals noDenormals;
        for (size_t i = 0; i < second; ++i)
        {
            if (position % hop == 0)
                shifter.setTargets ((float) (sampleRate / 220.0), true, 261.6f, 1.0f, harmonyVoices,
                                    harmonyHz, pans);
            const auto out = shifter.processSample (voice[position]);
            sink += out.wet + out.harmonyLeft + out.harmonyRight;
            position = position + 1 < voice.size() ? position + 1 : 0;
        }
        benchmark::DoNotOptimize (sink);
        samples += (std::int64_t) second;
    }
    velquist::bench::addRealTimeCounters (state, (double) samples / sampleRate);
}
} // namespace

BENCHMARK (pitchShifterPerSecond)
    ->ArgNames ({ "rate", "lowLatency", "harmony" })
    ->ArgsProduct ({ { 48000, 96000 }, { 0, 1 }, { 0, 3 } })
    ->Unit (benchmark::kMillisecond);
