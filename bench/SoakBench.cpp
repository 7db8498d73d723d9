// Ten minutes of the looped demo voice with every parameter automated at random: the per-block
// cost of the last minute against the first, so that a cost that grows with time shows.

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;
constexpr int soakMinutes = 10;
// Each parameter moves about every 130 ms on average.
constexpr double changesPerParameterPerBlock = 1.0 / 50.0;

// Plays the whole soak in one iteration and compares the summed processing time of its first and
// last minutes.
void processorSoak (benchmark::State& state)
{
    // 60 * 48000 / 128 gives 22500 blocks a minute, so 225000 in total.
    const auto blocksPerMinute = (juce::int64) (60.0 * sampleRate / blockSize);
    const auto totalBlocks = blocksPerMinute * soakMinutes;

    for (auto _ : state)
    {
        velquist::VelquistAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        const auto& parameters = processor.getParameters();

        velquist::bench::DemoFeed feed (sampleRate, blockSize);
        juce::MidiBuffer midi;
        // The fixed seed repeats the same sequence of parameter changes in each run, which keeps
        // runs comparable.
        std::mt19937 random (2024);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        double firstMinuteSeconds = 0.0, lastMinuteSeconds = 0.0;
        juce::int64 nonFinite = 0;
        for (juce::int64 b = 0; b < totalBlocks; ++b)
        {
            // Each parameter draws once per block and, when chosen, draws again for its new
            // normalised value.
            for (auto* parameter : parameters)
                if (unit (random) < (float) changesPerParameterPerBlock)
                    parameter->setValueNotifyingHost (unit (random));

            auto& buffer = feed.nextBlock();
            // Only processBlock lies between the two clock readings; the automation, the feed and
            // the check of the output stay out of the sums.
            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (buffer, midi);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

            // Blocks 0 to 22499 make the first minute and 202500 to 224999 the last; times in
            // between are dropped.
            if (b < blocksPerMinute)
                firstMinuteSeconds += took.count();
            else if (b >= totalBlocks - blocksPerMinute)
                lastMinuteSeconds += took.count();

            // Looks at both channels of each block, as a NaN or infinity could make the timings
            // meaningless.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    nonFinite += std::isfinite (buffer.getSample (c, i)) ? 0 : 1;
        }

        if (nonFinite > 0)
            state.SkipWithError ("the soak produced non-finite output");
        // 60 seconds of audio processed in 1.5 seconds give 40. In last_over_first_cost, a value
        // near 1 means the cost did not grow.
        state.counters["first_minute_x_real_time"] = 60.0 / firstMinuteSeconds;
        state.counters["last_minute_x_real_time"] = 60.0 / lastMinuteSeconds;
        state.counters["last_over_first_cost"] = lastMinuteSeconds / firstMinuteSeconds;
    }
}
} // namespace

// Fixed to one iteration, because each one is already ten minutes of audio.
BENCHMARK (processorSoak)->Iterations (1)->Unit (benchmark::kSecond);
