// The pitch detector's cost per analysis and per second of audio, on a sung vowel.

#include "BenchSupport.h"
#include "dsp/PitchDetector.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
/** One iteration is one hop of samples, so one analysis and hop - 1 plain pushes. */
void pitchDetectorPerAnalysis (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    velquist::PitchDetector detector;
    detector.prepare (sampleRate);
    const auto voice = velquist::bench::sungVowel (sampleRate);
    const auto hop = (size_t) detector.getHopSize();

    // A full frame first (16 hops), so that every iteration ends in an analysis.
    size_t position = 16 * hop;
    for (size_t i = 0; i < position; ++i)
        detector.pushSample (voice[i]);

    std::int64_t samples = 0;
    std::int64_t analyses = 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < hop; ++i)
        {
            analyses += detector.pushSample (voice[position]) ? 1 : 0;
            position = position + 1 < voice.size() ? position + 1 : 0;
        }
        benchmark::DoNotOptimize (detector.frequencyHz);
        samples += (std::int64_t) hop;
    }
    state.SetItemsProcessed (analyses);
    velquist::bench::addRealTimeCounters (state, (double) samples / sampleRate);
}

/** One iteration is one second of audio. */
void pitchDetectorPerSecond (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    velquist::PitchDetector detector;
    detector.prepare (sampleRate);
    const auto voice = velquist::bench::sungVowel (sampleRate);
    const auto second = (size_t) sampleRate;

    size_t position = 0;
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < second; ++i)
        {
            detector.pushSample (voice[position]);
            position = position + 1 < voice.size() ? position + 1 : 0;
        }
        benchmark::DoNotOptimize (detector.frequencyHz);
        samples += (std::int64_t) second;
    }
    velquist::bench::addRealTimeCounters (state, (double) samples / sampleRate);
}
} // namespace

BENCHMARK (pitchDetectorPerAnalysis)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMicrosecond);
BENCHMARK (pitchDetectorPerSecond)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMillisecond);
