// What careless hosts do: odd and changing block sizes, both channel layouts, re-prepares at
// every rate (and at none), releases between blocks and parameters thrown about every block.

#include "DemoPhrase.h"
#include "dsp/PitchShifter.h"
#include "dsp/SampleRates.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>

using velquist::VelquistAudioProcessor;

namespace
{
constexpr int largestHostBlock = 8192;
constexpr float limiterCeiling = 0.99f;

struct Layout
{
    int ins, outs;
};

juce::String describe (const Layout& layout)
{
    return juce::String (layout.ins) + " in, " + juce::String (layout.outs) + " out";
}

void setLayout (VelquistAudioProcessor& processor, const Layout& layout)
{
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (layout.ins));
    buses.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (layout.outs));
    ASSERT_TRUE (processor.setBusesLayout (buses));
}

/** The latency a shifter reports at this rate and mode: what the processor must report. */
int shifterLatency (double sampleRate, bool lowLatency)
{
    velquist::PitchShifter shifter;
    shifter.prepare (sampleRate, lowLatency);
    return shifter.getLatencySamples();
}

bool isOn (VelquistAudioProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load() > 0.5f;
}
} // namespace

// Every layout at every rate, in random blocks from 0 to 8192 samples with every parameter
// but the tone thrown to a random value each block, releases and MIDI in between: the output
// stays finite (and under the limiter's ceiling wherever the chain ran), the latency is the
// shifter's at every block, and no block allocates.
TEST (HostileHost, RandomBlocksLayoutsRatesReleasesAndParameters)
{
    const double rates[] = { 8000.0,  0.0,     std::numeric_limits<double>::quiet_NaN(),
                             22050.0, 44100.0, 48000.0,
                             88200.0, 96000.0, 192000.0,
                             7999.0,  1.0e12,  std::numeric_limits<double>::infinity(),
                             176400.0 };
    const int preparedBlocks[] = { 0, 1, 64, 512, 4096 };
    const Layout layouts[] = { { 1, 1 }, { 1, 2 }, { 2, 1 }, { 2, 2 } };
    const auto voice = velquist::DemoPhrase::render (48000.0);

    std::mt19937 random (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const auto pick = [&random] (int lo, int hi)
    { return std::uniform_int_distribution<int> (lo, hi) (random); };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (describe (layout));
        VelquistAudioProcessor processor;
        setLayout (processor, layout);
        auto* tone = processor.parameters.getParameter ("tone");

        juce::AudioBuffer<float> buffer (std::max (layout.ins, layout.outs), largestHostBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        size_t position = 0;
        bool firstBlock = true;

        for (const double rate : rates)
        {
            const int preparedBlock = preparedBlocks[pick (0, 4)];
            SCOPED_TRACE ("prepared at " + juce::String (rate) + " Hz for blocks of " +
                          juce::String (preparedBlock));
            processor.setRateAndBufferSizeDetails (rate, preparedBlock);
            processor.prepareToPlay (rate, preparedBlock);
            const double usedRate = processor.getCurrentSampleRate();
            EXPECT_EQ (usedRate, velquist::servedSampleRate (rate));

            EXPECT_EQ (processor.getLatencySamples(),
                       shifterLatency (usedRate, isOn (processor, "lowLatency")))
                << "after prepare";

            // Three quarters of a second of audio at this rate, whatever the blocks are.
            for (int done = 0; done < (int) (0.75 * usedRate);)
            {
                const int n = pick (0, 9) == 0 ? 0 : pick (1, largestHostBlock);
                done += juce::jmax (n, 1);

                for (auto* parameter : processor.getParameters())
                    if (parameter != tone && pick (0, 3) == 0)
                        parameter->setValueNotifyingHost (unit (random));
                if (pick (0, 19) == 0)
                    processor.releaseResources();

                midi.clear();
                if (pick (0, 3) == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (pick (1, 16), pick (0, 127), unit (random)),
                                   pick (0, juce::jmax (0, n - 1)));
                if (pick (0, 3) == 0)
                    midi.addEvent (juce::MidiMessage::noteOff (pick (1, 16), pick (0, 127)),
                                   pick (0, juce::jmax (0, n - 1)));

                buffer.setSize (buffer.getNumChannels(), n, false, false, true);
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (c, i, voice[(position + (size_t) i) % voice.size()]);
                position += (size_t) n;

                const bool bypassed = isOn (processor, "bypass");
                {
                    velquist::test::ScopedAllocationCounter counter;
                    processor.processBlock (buffer, midi);
                    // The very first block designs the tone filters, the one allowed allocation.
                    if (!firstBlock)
                    {
                        ASSERT_EQ (counter.getCount(), 0u) << "block of " << n;
                    }
                }
                firstBlock = firstBlock && n == 0;

                // Parameters set on the message thread reach the host's latency at once.
                ASSERT_EQ (processor.getLatencySamples(),
                           shifterLatency (usedRate, isOn (processor, "lowLatency")))
                    << "after a block of " << n;

                // The mono output skips the chain for blocks longer than prepared.
                const bool chainRan = !bypassed && (layout.outs == 2 || n <= juce::jmax (256, preparedBlock));
                for (int c = 0; c < layout.outs; ++c)
                    for (int i = 0; i < n; ++i)
                    {
                        const float s = buffer.getSample (c, i);
                        ASSERT_TRUE (std::isfinite (s)) << "channel " << c << ", sample " << i << " of " << n;
                        if (chainRan)
                        {
                            ASSERT_LE (std::abs (s), limiterCeiling) << "channel " << c << ", sample " << i;
                        }
                    }
            }
        }
    }
}

// After abuse, a plain re-prepare gives the same output as a fresh processor: nothing of it
// survives in the DSP state. The doubler's oscillators and the echo time are meant to carry
// over a prepare, so both effects are off here.
TEST (HostileHost, RePrepareAfterAbuseMatchesAFreshProcessor)
{
    const auto voice = velquist::DemoPhrase::render (44100.0);
    const auto render = [&voice] (VelquistAudioProcessor& processor)
    {
        for (const char* id : { "doubler", "delay" })
            processor.parameters.getParameter (id)->setValueNotifyingHost (0.0f);
        processor.setRateAndBufferSizeDetails (44100.0, 256);
        processor.prepareToPlay (44100.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        std::vector<float> out;
        for (size_t start = 0; start + 256 <= voice.size(); start += 256)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, voice.data() + start, 256);
            processor.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
        }
        return out;
    };

    VelquistAudioProcessor fresh;
    const auto expected = render (fresh);

    VelquistAudioProcessor abused;
    const auto defaults = abused.parameters.copyState();
    abused.prepareToPlay (192000.0, 64);
    juce::AudioBuffer<float> buffer (2, 5000);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 5000; ++i)
            buffer.setSample (c, i, (i % 2 == 0) ? 3.0f : -3.0f);
    abused.processBlock (buffer, midi);
    abused.releaseResources();
    // Back to the defaults, and no note held (a re-prepare forgets held notes).
    abused.parameters.replaceState (defaults);
    EXPECT_EQ (render (abused), expected);
}
