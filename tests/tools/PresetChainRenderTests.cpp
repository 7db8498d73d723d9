/*
 * Plays the demo voice through a fresh processor for each factory preset and checks the render in
 * two passes. While it runs, a callback polls the two gain-reduction meters and folds them into
 * one flag and two maxima; once it has ended, a sweep over the output finds the peak and any value
 * that is not finite. The same boosted input serves every preset, so the settings alone differ
 * between renders.
 */
#include "DemoPhrase.h"
#include "OfflineRenderer.h"
#include "ParameterText.h"
#include "processor/FactoryPresets.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

// The demo rendered with the effects chain set, through the renderer's own --set path, as each
// factory preset sets it: the limiter ends the chain, so every render stays finite and at or
// below 0.99, and both gain-reduction meters stay in their ranges.
TEST (PresetChainRenders, StayFiniteBoundedAndMeteredForEveryPreset)
{
    constexpr double rate = 48000.0;
    const auto voice = velquist::DemoPhrase::render (rate);
    // A hot copy as well, so that the compressor, the saturation and the limiter all work.
    juce::AudioBuffer<float> input (1, (int) voice.size());
    // Three times the level, clipped to the range from -1 to 1: 0.2 becomes 0.6 and 0.5 becomes
    // 1.0.
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, juce::jlimit (-1.0f, 1.0f, voice[(size_t) i] * 3.0f));

    const auto choiceText = [] (const juce::StringArray& list, int index) { return list[index]; };
    // The preset's enum value is the index into these lists, so their order must follow the enums.
    const juce::StringArray characters{ "Clean", "Tube Warmth", "Tape", "Radio" };
    const juce::StringArray divisions{ "1/4", "1/8", "1/8D", "1/16" };

    for (const auto& preset : velquist::getFactoryPresets())
    {
        SCOPED_TRACE (preset.name);
        velquist::VelquistAudioProcessor processor;
        const std::pair<const char*, juce::String> settings[] = {
            { "scaleType", "Major" },
            { "compress", juce::String (preset.compress) },
            { "tone", juce::String (preset.tone) },
            { "deEsser", juce::String (preset.deEsser) },
            { "character", choiceText (characters, (int) preset.character) },
            { "doubler", juce::String (preset.doubler) },
            { "delay", juce::String (preset.delay) },
            { "delayDiv", choiceText (divisions, (int) preset.delayDiv) },
            { "reverb", juce::String (preset.reverb) },
        };
        for (const auto& [id, value] : settings)
            ASSERT_TRUE (velquist::setParameterFromText (processor, id, value).isEmpty())
                << id << "=" << value;

        velquist::OfflineRenderer renderer (processor, { 512, false, true });
        float worstCompressor = 0.0f, worstDeEsser = 0.0f;
        bool metersInRange = true;
        const auto output = renderer.render (input, rate,
                                             [&] (double)
                                             {
                                                 const float comp = processor.compressorReductionDb.load();
                                                 const float deEss = processor.deEsserReductionDb.load();
                                                 // The compressor meter has no upper bound here, so
                                                 // isfinite is what rejects infinity; for the
                                                 // de-esser the 20 dB limit does that, and NaN fails
                                                 // the comparisons.
                                                 metersInRange = metersInRange && comp >= 0.0f &&
                                                                 std::isfinite (comp) && deEss >= 0.0f &&
                                                                 deEss <= 20.0f;
                                                 worstCompressor = std::max (worstCompressor, comp);
                                                 worstDeEsser = std::max (worstDeEsser, deEss);
                                             });

        float peak = 0.0f;
        bool finite = true;
        for (int c = 0; c < output.getNumChannels(); ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                const float s = output.getSample (c, i);
                // Needs its own flag: std::max keeps the old peak when the new value is NaN, so
                // the peak alone would not reveal one.
                finite = finite && std::isfinite (s);
                peak = std::max (peak, std::abs (s));
            }
        EXPECT_TRUE (finite);
        EXPECT_LE (peak, 0.99f);
        // Silence would pass the checks above.
        EXPECT_GT (peak, 0.1f) << "the voice came through";
        EXPECT_TRUE (metersInRange) << "compressor up to " << worstCompressor << " dB, de-esser up to "
                                    << worstDeEsser << " dB";
        // Presets with little or no compression may leave the meter near zero, so they are exempt.
        if (preset.compress > 1.0f)
        {
            EXPECT_GT (worstCompressor, 0.5f) << "the compressor worked on the hot voice";
        }
    }
}
