// The pitch detector's cost per analysis and per second of audio, on a sung vowel.

#include "VoiceSynth.h"
#include "dsp/PitchDetector.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
/** Two seconds of a sung "A" at 220 Hz with vibrato: voiced frames run the whole analysis. */
std::vector<float> makeVowel (double sampleRate)
{
    const auto length = (size_t) (2.0 * sampleRate);
    std::vector<float> f0 (length), amplitude (length, 0.2f);
    for (size_t i = 0; i < length; ++i)
    {
        const double vibratoSemitones =
            0.4 * std::sin (2.0 * 3.141592653589793 * 5.5 * (double) i / sampleRate);
        f0[i] = 220.0f * (float) std::exp2 (vibratoSemitones / 12.0);
    }
    velquist::VoiceSynth synth (sampleRate);
    return synth.render (f0, amplitude, velquist::VoiceSynth::Vowel::A);
}

void addRealTimeCounters (benchmark::State& state, std::int64_t samples, double sampleRate)
{
    const double audioSeconds = (double) samples / sampleRate;
    state.counters["x_real_time"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["pct_of_core"] =
        benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** One iteration is one hop of samples, so one analysis and hop - 1 plain pushes. */
void pitchDetectorPerAnalysis (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    velquist::PitchDetector detector;
    detector.prepare (sampleRate);
    const auto voice = makeVowel (sampleRate);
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
    addRealTimeCounters (state, samples, sampleRate);
}

/** One iteration is one second of audio. */
void pitchDetectorPerSecond (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    velquist::PitchDetector detector;
    detector.prepare (sampleRate);
    const auto voice = makeVowel (sampleRate);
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
    addRealTimeCounters (state, samples, sampleRate);
}
} // namespace

BENCHMARK (pitchDetectorPerAnalysis)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
BENCHMARK (pitchDetectorPerSecond)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
