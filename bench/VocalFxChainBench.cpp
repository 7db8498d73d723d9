// Cost of the effects chain per second of stereo audio at 48 kHz, as the processor drives it:
// setParameters, then process, once per block.

#include "dsp/VocalFxChain.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int secondOfAudio = 48000;

using Character = velquist::VocalFxChain::Character;
using Division = velquist::VocalFxChain::DelayDivision;

// The fields stand in the order in which setParameters takes them. The constants below are filled
// by position, so a field that moves changes their meaning.
struct Settings
{
    float compress, tone, deEsser;
    Character character;
    float doubler, delay;
    Division delayDivision;
    float reverb;
};

// The baseline: each amount is zero and the character is clean. The delay division still needs a
// value although the delay amount is zero.
constexpr Settings allOff{ 0.0f, 0.0f, 0.0f, Character::clean, 0.0f, 0.0f, Division::eighth, 0.0f };

// Differs from allOff in the character alone, so the gap between the two results is what that
// character costs.
constexpr Settings characterOnly (Character character)
{
    return { 0.0f, 0.0f, 0.0f, character, 0.0f, 0.0f, Division::eighth, 0.0f };
}

constexpr Settings allOn{ 0.5f, 0.3f, 0.5f, Character::tape, 0.4f, 0.4f, Division::dottedEighth, 0.4f };

// The chain's settings of two factory presets ("Pop Studio", "Triad Choir").
constexpr Settings popStudio{ 0.40f, 0.25f, 0.38f, Character::tubeWarmth, 0.18f, 0.16f, Division::eighth,
                              0.24f };
constexpr Settings triadChoir{ 0.48f, 0.24f, 0.42f, Character::tape, 0.10f, 0.15f, Division::quarter, 0.34f };

/** A vowel-like test voice: a few partials of 220 Hz plus some breath noise. */
std::vector<float> makeVoice (unsigned seed)
{
    // The seed reaches only the noise. Two calls with different seeds give the same partials with
    // different breath, so left and right are similar but not identical.
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> noise (-0.03f, 0.03f);
    std::vector<float> out ((size_t) secondOfAudio);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / sampleRate;
        double v = 0.0;
        // Partial k has the amplitude 0.3 / k, from 0.3 at 220 Hz down to 0.0375 at 1760 Hz. Even
        // if their peaks met, the sum with noise would stay below 0.85.
        for (int k = 1; k <= 8; ++k)
            v += 0.3 / k * std::sin (2.0 * 3.141592653589793 * 220.0 * k * t);
        out[i] = (float) v + noise (engine);
    }
    return out;
}

void runChain (benchmark::State& state, Settings s)
{
    const int blockSize = (int) state.range (0);
    velquist::VocalFxChain chain;
    // Prepared for at least 256 samples: blocks of 32 and 128 run in a chain prepared for 256,
    // while 4096 is prepared as 4096.
    chain.prepare (sampleRate, std::max (256, blockSize));

    const auto sourceLeft = makeVoice (1);
    const auto sourceRight = makeVoice (2);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);

    for (auto _ : state)
    {
        // Keeps decaying tails from turning into denormal numbers, which can be very slow and
        // would spoil the timing.
        juce::ScopedNoDenormals noDenormals;
        for (int start = 0; start < secondOfAudio; start += blockSize)
        {
            // The last block may be short, so that an iteration is exactly 48000 samples: at 512
            // there are 93 full blocks and one of 384.
            const int n = std::min (blockSize, secondOfAudio - start);
            // The chain works in place, so each block starts from a fresh copy; otherwise its own
            // output would be processed again.
            std::copy_n (sourceLeft.begin() + start, n, left.begin());
            std::copy_n (sourceRight.begin() + start, n, right.begin());
            // Set for each block inside the timed loop, so the cost of taking parameters is
            // included even though they do not change.
            chain.setParameters (s.compress, s.tone, s.deEsser, s.character, s.doubler, s.delay,
                                 s.delayDivision, s.reverb, 120.0);
            chain.process (left.data(), right.data(), n);
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }

    // One iteration is one second of audio: seconds of audio per CPU second, and its inverse.
    state.counters["xRealTime"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
    // An iteration of 5 ms gives a rate of 0.01 / 0.005 = 2, which kInvert turns into 0.5 percent
    // of a core.
    state.counters["pctCore"] = benchmark::Counter (0.01, benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}

// Shared by the registrations below, so each setting is measured at the same four block sizes.
void blockSizes (benchmark::internal::Benchmark* b)
{
    for (int size : { 32, 128, 512, 4096 })
        b->Arg (size);
    b->ArgName ("block")->Unit (benchmark::kMillisecond);
}
} // namespace

// The first name after runChain labels the result; the second is the Settings value, passed by
// copy.
BENCHMARK_CAPTURE (runChain, allOff, allOff)->Apply (blockSizes);
BENCHMARK_CAPTURE (runChain, tubeWarmth, characterOnly (Character::tubeWarmth))->Apply (blockSizes);
BENCHMARK_CAPTURE (runChain, tape, characterOnly (Character::tape))->Apply (blockSizes);
BENCHMARK_CAPTURE (runChain, radio, characterOnly (Character::radio))->Apply (blockSizes);
BENCHMARK_CAPTURE (runChain, allOn, allOn)->Apply (blockSizes);
BENCHMARK_CAPTURE (runChain, popStudio, popStudio)->Apply (blockSizes);
BENCHMARK_CAPTURE (runChain, triadChoir, triadChoir)->Apply (blockSizes);
