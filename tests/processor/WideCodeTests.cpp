#include "VoiceSynth.h"
#include "dsp/WideCode.h"
#include "support/ProcessorHarness.h"
#include "support/TestSignals.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{
using namespace velquist;

/** Objects built while this lives take the build's own forms of the hot loops. */
struct WideCodeSwitchedOff
{
    WideCodeSwitchedOff() { WideCode::setAllowed (false); }
    ~WideCodeSwitchedOff() { WideCode::setAllowed (true); }
};

/** A sung phrase 30 cents off its notes, gliding and with vibrato, loud enough for the
    compressor and the limiter, between silences that let the effects' tails and the gate act. */
std::vector<float> sungPhrase (double rate)
{
    const auto length = (size_t) (2.5 * rate);
    std::vector<float> f0 (length, 0.0f), amplitude (length, 0.0f);
    for (size_t i = (size_t) (0.1 * rate); i < (size_t) (2.2 * rate); ++i)
    {
        const double t = (double) i / rate;
        const double note = t < 1.0 ? 57.3 : 60.3 + 2.0 * std::min (1.0, (t - 1.0) * 4.0);
        const double vibrato = 0.4 * std::sin (2.0 * test::pi * 5.5 * t);
        f0[i] = (float) (440.0 * std::pow (2.0, (note + vibrato - 69.0) / 12.0));
        amplitude[i] = 0.7f;
    }
    VoiceSynth synth (rate, 5);
    return synth.render (f0, amplitude, VoiceSynth::Vowel::A, 0.05f);
}

std::vector<std::vector<float>> renderPreset (int preset, const std::vector<float>& input, double rate,
                                              int block)
{
    test::ProcessorHarness harness (1, 2, rate, block);
    harness.prepare();
    harness.processor.setCurrentProgram (preset);
    return harness.run ({ input }, block);
}
} // namespace

// Every preset drives each wide loop; an odd host block and a high rate move the chunk and hop
// boundaries. The two forms must agree to the bit, not within a tolerance.
TEST (WideCode, EveryPresetRendersTheSameBitsWideAndNarrow)
{
    if (!WideCode::isUsable())
        GTEST_SKIP() << "this build or CPU has no wide forms";

    for (const auto& [rate, block] : { std::pair{ 48000.0, 256 }, std::pair{ 96000.0, 100 } })
    {
        const auto input = sungPhrase (rate);
        const int presets = test::ProcessorHarness (1, 2, rate, block).processor.getNumPrograms();
        ASSERT_GT (presets, 1);
        for (int preset = 0; preset < presets; ++preset)
        {
            const auto wide = renderPreset (preset, input, rate, block);
            std::vector<std::vector<float>> narrow;
            {
                WideCodeSwitchedOff off;
                ASSERT_FALSE (WideCode::isUsable());
                narrow = renderPreset (preset, input, rate, block);
            }
            for (size_t channel = 0; channel < 2; ++channel)
                EXPECT_EQ (0, std::memcmp (wide[channel].data(), narrow[channel].data(),
                                           wide[channel].size() * sizeof (float)))
                    << "preset " << preset << ", " << rate << " Hz, channel " << channel;
        }
    }
}
