// The whole processor's cost per second of 48 kHz stereo audio.

#include "DemoPhrase.h"
#include "processor/VelquistAudioProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;

void processorDefaultSettings (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    velquist::VelquistAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    const auto voice = velquist::DemoPhrase::render (sampleRate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    size_t position = 0;
    std::int64_t samples = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const float x = voice[position];
            position = (position + 1) % voice.size();
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        samples += blockSize;
    }

    const double audioSeconds = (double) samples / sampleRate;
    state.counters["x_real_time"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["pct_of_core"] =
        benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (processorDefaultSettings)->Arg (32)->Arg (128)->Arg (512)->Unit (benchmark::kMicrosecond);
