// The scale quantizer's cost per pitch estimate.

#include "dsp/ScaleQuantizer.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
/** One iteration is one estimate of a sung line with vibrato, scoops and note changes, in C
    major with the default retune, humanize and correction, and the given harmony mode. */
void scaleQuantizerPerEstimate (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    constexpr int hop = 128;
    velquist::ScaleQuantizer quantizer;
    quantizer.prepare (sampleRate, hop);
    quantizer.setRootNote (0);
    quantizer.setScaleType (1);
    quantizer.amount = 0.95f;
    quantizer.harmonyMode = static_cast<velquist::HarmonyMode> (state.range (0));

    // Four seconds of estimates: a note every half second, each with 5.5 Hz vibrato.
    std::vector<float> pitchesHz (1500);
    for (size_t k = 0; k < pitchesHz.size(); ++k)
    {
        const double t = (double) k * hop / sampleRate;
        const double note = 57.0 + 2.0 * (double) ((k / 188) % 7);
        const double midi = note + 0.3 * std::sin (2.0 * 3.141592653589793 * 5.5 * t);
        pitchesHz[k] = velquist::midiToFrequency ((float) midi);
    }

    size_t position = 0;
    std::int64_t estimates = 0;
    for (auto _ : state)
    {
        const auto target = quantizer.computeTarget (pitchesHz[position], true);
        benchmark::DoNotOptimize (target);
        position = position + 1 < pitchesHz.size() ? position + 1 : 0;
        ++estimates;
    }
    state.SetItemsProcessed (estimates);
    const double audioSeconds = (double) estimates * hop / sampleRate;
    state.counters["x_real_time"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}
} // namespace

// Off, and Triad Wide: the most scale walking.
BENCHMARK (scaleQuantizerPerEstimate)->Arg (0)->Arg (6)->Unit (benchmark::kNanosecond);
