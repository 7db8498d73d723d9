// Ten minutes of the looped demo voice with every parameter automated at random and MIDI
// notes coming and going: nothing non-finite, nothing over the limiter's ceiling while the
// chain runs, and still a voice at the end. (Its cost over time is measured in bench/.)

#include "DemoPhrase.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>
#include <random>

namespace
{
#if defined(__SANITIZE_ADDRESS__)
constexpr int soakMinutes = 2; // the sanitizer build runs several times slower
#else
constexpr int soakMinutes = 10;
#endif
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
// The chance is drawn per parameter and per block: 40 blocks of 256 samples at 48 kHz last about
// 213 ms.
constexpr float changeProbabilityPerBlock = 1.0f / 40.0f; // each parameter moves every ~0.2 s
} // namespace

// Everything runs on one thread and faster than real time if the machine allows: each block first
// changes parameters and notes, then is filled, processed and measured.
TEST (Soak, MinutesOfRandomAutomationStayFiniteLimitedAndAudible)
{
    velquist::VelquistAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    const auto voice = velquist::DemoPhrase::render (rate);
    const auto& parameters = processor.getParameters();
    // This points to the parameter's live value, so each load below sees the latest automation.
    auto* bypass = processor.parameters.getRawParameterValue ("bypass");

    // With a fixed seed and a single thread, each run draws the same automation and notes, so a
    // failure can be repeated.
    std::mt19937 random (99);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // Ten minutes make 600 * 48000 / 256 = 112500 blocks; the last minute is 11250 of them and
    // starts at block 101250.
    const auto totalBlocks = (juce::int64) (soakMinutes * 60.0 * rate / blockSize);
    const auto lastMinuteStart = totalBlocks - (juce::int64) (60.0 * rate / blockSize);
    size_t position = 0;
    juce::int64 nonFinite = 0, overCeiling = 0;
    double lastMinuteEnergy = 0.0;
    float worstPeak = 0.0f;

    for (juce::int64 b = 0; b < totalBlocks; ++b)
    {
        // Bypass is among the parameters moved here, so some stretches run without the chain.
        for (auto* parameter : parameters)
            if (unit (random) < changeProbabilityPerBlock)
                parameter->setValueNotifyingHost (unit (random));

        midi.clear();
        // Note-ons come about 3.75 times a second (187.5 blocks times 0.02), on notes 48 to 71.
        // Note-offs draw their note separately, so many name one that is not held.
        if (unit (random) < 0.02f)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (int) (unit (random) * 24.0f), 0.8f), 0);
        if (unit (random) < 0.02f)
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (int) (unit (random) * 24.0f)), 0);
        if (unit (random) < 0.002f)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

        for (int i = 0; i < blockSize; ++i)
        {
            const float x = voice[position];
            position = position + 1 < voice.size() ? position + 1 : 0;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        // Read after this block's automation and before processing, so it is the setting that
        // processBlock meets.
        const bool chainRuns = bypass->load() <= 0.5f;
        processor.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const float s = buffer.getSample (c, i);
                // A non-finite sample is counted and skipped; added to the energy, a single one
                // would spoil the sum for the rest of the run.
                if (!std::isfinite (s))
                {
                    ++nonFinite;
                    continue;
                }
                // The ceiling is checked only with the chain on, but worstPeak also takes in
                // bypassed blocks.
                if (chainRuns && std::abs (s) > 0.99f)
                    ++overCeiling;
                worstPeak = std::max (worstPeak, std::abs (s));
                if (b >= lastMinuteStart)
                    lastMinuteEnergy += (double) s * s;
            }
    }

    EXPECT_EQ (nonFinite, 0);
    EXPECT_EQ (overCeiling, 0) << "peak " << worstPeak;
    // The divisor is the number of samples summed: 2 channels * 60 s * 48000 = 5760000, the same
    // as 11250 blocks of 256 in stereo.
    const double lastMinuteRms = std::sqrt (lastMinuteEnergy / (2.0 * 60.0 * rate));
    EXPECT_GT (lastMinuteRms, 0.01) << "the last minute still carries the voice";
}
