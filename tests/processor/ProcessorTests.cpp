/*
 * Checks the processor as a host meets it: bus layouts, held notes, reported latency, odd sample
 * rates, broken input, block sizes and memory use while processing. Most tests build a harness,
 * set parameters, prepare it and run whole signals through it, or hand single blocks to the
 * processor inside. Results are read from the output and from the values that the processor
 * publishes. Held notes, delays and filters carry over between runs of one harness, so a test that
 * needs a clean start builds a new one.
 */
#include "support/AllocationCounter.h"
#include "support/PluginContract.h"
#include "support/ProcessorHarness.h"
#include "support/TestSignals.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <thread>

using velquist::VelquistAudioProcessor;
namespace test = velquist::test;
using velquist::test::ProcessorHarness;

namespace
{
// Gives each message its own sample, 0, 1, 2 and so on, so the order of the list is the order of
// arrival. processMidi renders 64 samples, so a longer list would run past its block.
juce::MidiBuffer midiOf (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& m : messages)
        midi.addEvent (m, position++);
    return midi;
}

void processMidi (VelquistAudioProcessor& processor, juce::MidiBuffer midi)
{
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    processor.processBlock (buffer, midi);
}

// Only the first getHeldNoteCount entries of the list are valid, so the rest is cut off before
// comparing.
std::vector<int> listedNotes (const VelquistAudioProcessor& processor)
{
    const auto& list = processor.getHeldNoteList();
    return { list.begin(), list.begin() + processor.getHeldNoteCount() };
}
} // namespace

TEST (Processor, AcceptsMonoAndStereoOnEachSideOnly)
{
    VelquistAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    // Each refused case pairs one bad side with a stereo partner, so the refusal can only come
    // from that side.
    const struct
    {
        Set input, output;
        bool accepted;
    } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::stereo(), false },
        { Set::stereo(), Set::quadraphonic(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST (Processor, ListsTheFourLowestHeldNotes)
{
    ProcessorHarness harness (2, 2);
    harness.prepare();
    auto& processor = harness.processor;

    // Five notes over three channels: 72, the first struck, is the one left out, because pitch
    // decides and not age.
    processMidi (processor,
                 midiOf ({ juce::MidiMessage::noteOn (1, 72, 0.8f), juce::MidiMessage::noteOn (1, 60, 0.8f),
                           juce::MidiMessage::noteOn (2, 64, 0.8f), juce::MidiMessage::noteOn (3, 67, 0.8f),
                           juce::MidiMessage::noteOn (1, 70, 0.8f) }));
    EXPECT_EQ (listedNotes (processor), (std::vector<int>{ 60, 64, 67, 70 }));
    EXPECT_EQ (processor.displayHeldNoteCount.load(), 4);

    // Releasing a listed note lets the fifth in at the next event; a note-on of velocity 0
    // is a release.
    processMidi (processor, midiOf ({ juce::MidiMessage::noteOn (1, 64, (juce::uint8) 0) }));
    // The release came on channel 1 although 64 was struck on channel 2, so notes are held without
    // regard to channel. 72 moves up from the held but unlisted notes.
    EXPECT_EQ (listedNotes (processor), (std::vector<int>{ 60, 67, 70, 72 }));

    processMidi (processor, midiOf ({ juce::MidiMessage::noteOff (1, 60) }));
    EXPECT_EQ (listedNotes (processor), (std::vector<int>{ 67, 70, 72 }));
}

TEST (Processor, AllNotesOffAndAllSoundOffOnAnyChannelClearTheHeldNotes)
{
    // 120 is All Sound Off and 123 All Notes Off in the MIDI standard. The notes lie on channels 1
    // and 4, so a clear sent on 9 or 16 shows that the message's channel does not matter.
    for (const int controller : { 120, 123 })
        for (const int channel : { 1, 9, 16 })
        {
            ProcessorHarness harness (2, 2);
            harness.prepare();
            auto& processor = harness.processor;
            processMidi (processor, midiOf ({ juce::MidiMessage::noteOn (1, 60, 0.8f),
                                              juce::MidiMessage::noteOn (4, 64, 0.8f) }));
            ASSERT_EQ (processor.getHeldNoteCount(), 2);

            processMidi (processor, midiOf ({ juce::MidiMessage::controllerEvent (channel, controller, 0) }));
            EXPECT_EQ (processor.getHeldNoteCount(), 0)
                << "controller " << controller << " channel " << channel;
            EXPECT_EQ (processor.displayHeldNoteCount.load(), 0);
        }
}

TEST (Processor, BypassGivesTheHighPassedMonoSumDelayedByTheLatency)
{
    constexpr int live = test::liveLatencySamples, studio = test::studioLatencySamples;
    const struct
    {
        int ins, outs;
        bool lowLatency;
        int latency;
    } cases[] = {
        { 1, 1, true, live },    { 1, 2, true, live },    { 2, 1, true, live },    { 2, 2, true, live },
        { 2, 2, false, studio }, { 1, 2, false, studio }, { 2, 1, false, studio },
    };

    constexpr double rate = 48000.0;
    const int length = 8192;
    // Two unlike signals, so that passing one input through cannot be mistaken for the mono sum.
    const auto left = velquist::test::makeNoise (length, 0.4f, 3);
    const auto right = velquist::test::makeSine (220.0, rate, length, 0.3f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.ins) + " in, " + juce::String (c.outs) + " out, latency " +
                      juce::String (c.latency));
        ProcessorHarness harness (c.ins, c.outs, rate, 256);
        harness.setParameter ("bypass", 1.0f);
        harness.setParameter ("lowLatency", c.lowLatency ? 1.0f : 0.0f);
        harness.prepare();
        EXPECT_EQ (harness.processor.getLatencySamples(), c.latency);

        std::vector<std::vector<float>> inputs{ left };
        if (c.ins == 2)
            inputs.push_back (right);
        const auto outputs = harness.run (inputs);

        // The reference: mono sum (not halved for a mono input), 65 Hz high-pass, delay.
        juce::dsp::IIR::Filter<float> highPass (
            juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, 65.0f, 0.707f));
        // Starts as zeros, so the output must also be silent until the latency has passed.
        std::vector<float> expected ((size_t) length, 0.0f);
        for (int i = 0; i < length; ++i)
        {
            const float x = c.ins == 2 ? (left[(size_t) i] + right[(size_t) i]) * 0.5f : left[(size_t) i];
            const float y = highPass.processSample (x);
            // The filter still runs over the last inputs, but their outputs would land beyond the
            // end: with a latency of 632, those from sample 7560 on.
            if (i + c.latency < length)
                expected[(size_t) (i + c.latency)] = y;
        }

        for (const auto& channel : outputs)
        {
            double worst = 0.0;
            for (int i = 0; i < length; ++i)
                worst = std::max (worst, (double) std::abs (channel[(size_t) i] - expected[(size_t) i]));
            EXPECT_LT (worst, 1e-5) << "largest difference from the delayed high-passed mono sum";
        }
        // With the bypass on, the gain reduction meters must rest at zero too.
        EXPECT_EQ (harness.processor.compressorReductionDb.load(), 0.0f);
        EXPECT_EQ (harness.processor.deEsserReductionDb.load(), 0.0f);
    }
}

namespace
{
/** Where an impulse at sample 100 comes out with the bypass on: the delay of the output. */
int measuredDelay (ProcessorHarness& harness)
{
    // Long enough for the delayed impulse: 100 plus the latency has to stay below 4096.
    std::vector<float> impulse (4096, 0.0f);
    impulse[100] = 1.0f;
    const auto out = harness.run ({ impulse }).front();
    // Compared by magnitude. A high-pass with so low a cutoff leaves the impulse's first sample by
    // far the largest, followed by a small tail of the opposite sign, so the peak marks the delay.
    const auto loudest = std::max_element (out.begin(), out.end(),
                                           [] (float a, float b) { return std::abs (a) < std::abs (b); });
    return (int) std::distance (out.begin(), loudest) - 100;
}
} // namespace

TEST (Processor, ReportedLatencyIsTheOutputsAtEveryBlock)
{
    ProcessorHarness harness (1, 1);
    harness.setParameter ("bypass", 1.0f);
    harness.prepare();
    auto& processor = harness.processor;
    EXPECT_EQ (processor.getLatencySamples(), test::liveLatencySamples);
    EXPECT_EQ (measuredDelay (harness), test::liveLatencySamples);

    // Switched on the message thread, as the editor or a host's own thread does: the host is
    // told at once, before the block that runs in the new mode.
    harness.setParameter ("lowLatency", 0.0f);
    EXPECT_EQ (processor.getLatencySamples(), test::studioLatencySamples);
    EXPECT_EQ (measuredDelay (harness), test::studioLatencySamples);

    // Automated on the host's audio thread: that thread may not tell the host, so the output
    // keeps the latency the host knows until the message thread has reported the new one.
    std::thread ([&] { harness.setParameter ("lowLatency", 1.0f); }).join();
    // Joining the thread completes the change before this line, so the old number is not a matter
    // of timing. The new latency stays pending until reportPendingLatency is called on the test's
    // own thread.
    EXPECT_EQ (processor.getLatencySamples(), test::studioLatencySamples);
    EXPECT_EQ (measuredDelay (harness), test::studioLatencySamples);
    processor.reportPendingLatency();
    EXPECT_EQ (processor.getLatencySamples(), test::liveLatencySamples);
    EXPECT_EQ (measuredDelay (harness), test::liveLatencySamples);
}

// Every rate outside the served range (SampleRates.h) runs at the fallback of 48 kHz, without a
// crash or an overflow in any prepare; every served rate, 8000 Hz included, runs at its own
// rate, so that a 220 Hz tone is detected as A3 there.
TEST (Processor, ServesItsRangeOfRatesAndFallsBackOutsideIt)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 7999 with 8000 and 192001 with 192000 pin both ends of the served range to within 1 Hz. The
    // checked latencies fit 13 ms of samples, rounded up, plus 8: at 44.1 kHz, 573.3 becomes 574
    // and gives 582.
    const struct
    {
        double rate;
        bool served;
        int latency; // 0: not checked
    } cases[] = { { 0.0, false, 632 },     { nan, false, 632 },      { inf, false, 632 },
                  { -inf, false, 632 },    { -44100.0, false, 632 }, { 1.0e12, false, 632 },
                  { 1.3e6, false, 632 },   { 192001.0, false, 632 }, { 7999.0, false, 632 },
                  { 8000.0, true, 0 },     { 11025.0, true, 0 },     { 44100.0, true, 582 },
                  { 48000.0, true, 632 },  { 96000.0, true, 1256 },  { 176400.0, true, 0 },
                  { 192000.0, true, 2504 } };
    for (const auto& c : cases)
    {
        // The tone is made at the rate the processor really runs at. A 44.1 kHz tone read as 48
        // kHz would come out about 1.47 semitones high, far outside the 0.1 allowed below.
        const double effectiveRate = c.served ? c.rate : 48000.0;
        ProcessorHarness harness (1, 2, c.rate, 512);
        harness.turnEffectsOff();
        harness.setParameter ("reverb", 30.0f); // its line lengths scale with the rate
        harness.prepare();
        auto& processor = harness.processor;
        EXPECT_EQ (processor.getCurrentSampleRate(), effectiveRate) << c.rate;
        if (c.latency > 0)
        {
            EXPECT_EQ (processor.getLatencySamples(), c.latency) << c.rate;
        }
        EXPECT_GT (processor.getLatencySamples(), 0) << c.rate;

        const auto tone = velquist::test::makeSine (220.0, effectiveRate, (int) (0.5 * effectiveRate), 0.3f);
        const auto out = harness.run ({ tone });
        bool finite = true;
        for (const auto& channel : out)
            for (float x : channel)
                finite = finite && std::isfinite (x);
        EXPECT_TRUE (finite) << c.rate;
        EXPECT_NEAR (processor.getCurrentTarget().detectedMidi, 57.0f, 0.1f) << c.rate;
    }
}

TEST (Processor, MetersReadMinus100DbForDigitalSilence)
{
    ProcessorHarness harness (2, 2);
    harness.prepare();
    harness.run ({ std::vector<float> (1024, 0.0f) });
    // A plain logarithm of a zero level would be minus infinity, so the meters need a floor.
    EXPECT_FLOAT_EQ (harness.processor.inputLevelDb.load(), -100.0f);
    EXPECT_FLOAT_EQ (harness.processor.outputLevelDb.load(), -100.0f);
}

TEST (Processor, SurvivesEmptyBlocksShortBuffersAndNonFiniteInput)
{
    ProcessorHarness harness (2, 2);
    harness.prepare();
    auto& processor = harness.processor;
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);

    // Fewer channels than the layout promises.
    juce::AudioBuffer<float> single (1, 128);
    single.clear();
    processor.processBlock (single, midi);

    auto noisy = velquist::test::makeNoise (4096, 0.3f);
    // Samples 100 to 199 cycle through infinity, minus infinity and NaN; 100 % 3 is 1, so infinity
    // comes first.
    for (int i = 100; i < 200; ++i)
        noisy[(size_t) i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                                         : (i % 3 == 1 ? std::numeric_limits<float>::infinity()
                                                       : -std::numeric_limits<float>::infinity());
    // This output goes unchecked. What matters is the next run: a NaN that got into a recursive
    // filter or a feedback delay would feed itself for good.
    harness.run ({ noisy });
    const auto after = harness.run ({ velquist::test::makeNoise (48000, 0.3f, 9) });
    for (const auto& channel : after)
    {
        for (float s : channel)
            ASSERT_TRUE (std::isfinite (s));
        // Finite silence would pass the check above, so the second half must also be audible,
        // after half a second to recover.
        EXPECT_GT (velquist::test::peakOf (channel.data() + 24000, 24000), 0.05f) << "the output came back";
    }
}

// Every estimate must reach the shifter at the sample it was made on, whatever the host's
// blocks: cut anywhere, or longer than prepared, they give the same output to the bit.
TEST (Processor, OutputDoesNotDependOnTheBlockSize)
{
    // The step from 207 to 318 Hz in the middle makes the correction change, so an estimate
    // applied a few samples early or late would alter the output.
    const auto input = []()
    {
        auto low = test::makeSine (207.0, 48000.0, 12000, 0.3f);
        const auto high = test::makeSine (318.0, 48000.0, 12000, 0.3f);
        low.insert (low.end(), high.begin(), high.end());
        return low;
    }();

    const auto render = [&input] (int block)
    {
        // Prepared for 256 each time, so only the host's block differs, and a new harness carries
        // no state over from the render before.
        ProcessorHarness harness (2, 2, 48000.0, 256);
        harness.prepare();
        harness.turnEffectsOff();
        harness.setParameter ("harmonyMode", 1.0f);
        harness.setParameter ("harmonyLevel", 60.0f);
        return harness.run ({ input }, block);
    };

    const auto expected = render (256);
    for (const int block : { 1, 37, 128, 1000 })
    {
        const auto got = render (block);
        for (size_t c = 0; c < got.size(); ++c)
        {
            const auto mismatch = std::mismatch (got[c].begin(), got[c].end(), expected[c].begin());
            EXPECT_TRUE (mismatch.first == got[c].end())
                << "block " << block << ", channel " << c << ": first differs at sample "
                << (mismatch.first - got[c].begin());
        }
    }
}

// Keeps a probe allocation in sight of the optimiser, which may drop an unused malloc and free.
static float* volatile allocationProbe = nullptr;

// First proves that the counter notices a single allocation, then demands none from processBlock
// for 24 block sizes, with mono and with stereo output.
TEST (Processor, AllocatesNothingWhileProcessing)
{
    {
        velquist::test::ScopedAllocationCounter counter;
        auto probe = std::make_unique<int> (1);
        ASSERT_EQ (counter.getCount(), 1u) << "the counter must see allocations, or this test proves nothing";
    }
    // HeapBlock takes its memory from the C allocator, which the counter cannot watch everywhere,
    // so this proof is made only where it can.
    if (velquist::test::ScopedAllocationCounter::countsCAllocations())
    {
        velquist::test::ScopedAllocationCounter counter;
        juce::HeapBlock<float> block (16);
        allocationProbe = block.get();
        ASSERT_EQ (counter.getCount(), 1u) << "the counter must see the C allocator";
    }

    for (const int outputs : { 1, 2 })
    {
        ProcessorHarness harness (2, outputs, 48000.0, 512);
        harness.prepare();
        auto& processor = harness.processor;

        // The fixed seed repeats the sizes from run to run. 4096 is eight times the prepared 512,
        // so oversized blocks are covered as well.
        std::mt19937 random (11);
        std::vector<int> sizes{ 1, 64, 512, 4096 };
        for (int i = 0; i < 20; ++i)
            sizes.push_back (std::uniform_int_distribution<int> (1, 4096) (random));

        // Two channels even for mono output, because a JUCE buffer has to hold the inputs as well.
        juce::AudioBuffer<float> buffer (2, 4096);
        const auto signal = velquist::test::makeSine (330.0, 48000.0, 4096, 0.3f);
        juce::MidiBuffer midi;
        midi.ensureSize (256);

        // The first block hands the tone setting to the effects chain, whose filter redesign
        // is the one allowed allocation; the tone stays put from then on.
        buffer.clear();
        processor.processBlock (buffer, midi);

        for (const int size : sizes)
        {
            // The last argument keeps the memory of the 4096 samples, so the buffer shrinks and
            // grows without allocating.
            buffer.setSize (2, size, false, false, true);
            buffer.copyFrom (0, 0, signal.data(), size);
            buffer.copyFrom (1, 0, signal.data(), size);
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.7f), 0);

            // Made only after the buffers are filled, so that it counts processBlock and not the
            // test's own work.
            velquist::test::ScopedAllocationCounter counter;
            processor.processBlock (buffer, midi);
            EXPECT_EQ (counter.getCount(), 0u) << outputs << " output channel(s), block of " << size;
        }
    }
}
