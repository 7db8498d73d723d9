#include "VoiceSynth.h"
#include "processor/PitchDisplayFifo.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/ParameterSnapshot.h"
#include "support/TestSignals.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{
using namespace velquist;

/** A frame whose every field is derived from its number, so that a torn or stale copy shows. */
PitchFrame numberedFrame (int number)
{
    PitchFrame frame;
    frame.detectedMidi = (float) number;
    frame.correctedMidi = (float) number + 0.25f;
    frame.noteMidi = (float) (number % 128);
    frame.centsOff = (float) (number % 100) - 50.0f;
    frame.noteNumber = number;
    frame.voiced = (number % 3) != 0;
    frame.harmonyCount = number % 4;
    for (int k = 0; k < 3; ++k)
        frame.harmonyMidi[(size_t) k] = k < frame.harmonyCount ? (float) (number + k + 1) : 0.0f;
    return frame;
}

/** Empty if the frame is numberedFrame (number), else what differs. */
std::string checkFrame (const PitchFrame& actual, int number)
{
    const auto expected = numberedFrame (number);
    const bool same =
        actual.detectedMidi == expected.detectedMidi && actual.correctedMidi == expected.correctedMidi &&
        actual.noteMidi == expected.noteMidi && actual.centsOff == expected.centsOff &&
        actual.noteNumber == expected.noteNumber && actual.voiced == expected.voiced &&
        actual.harmonyCount == expected.harmonyCount && actual.harmonyMidi == expected.harmonyMidi;
    return same ? std::string()
                : "frame " + std::to_string (number) + " arrived as frame " +
                      std::to_string (actual.noteNumber) + " or torn";
}

void pushNumbered (PitchDisplayFifo& fifo, int first, int count)
{
    for (int i = first; i < first + count; ++i)
        fifo.push (numberedFrame (i));
}

/** Pops up to maxCount and checks they are the numbered frames from first on. */
void expectPop (PitchDisplayFifo& fifo, int maxCount, int first, int expectedCount)
{
    std::vector<PitchFrame> out ((size_t) std::max (1, maxCount));
    const int got = fifo.pop (out.data(), maxCount);
    ASSERT_EQ (got, expectedCount) << "pop of " << maxCount;
    for (int i = 0; i < got; ++i)
        ASSERT_EQ (checkFrame (out[(size_t) i], first + i), "");
}
} // namespace

TEST (DisplayFeed, DefaultFrame)
{
    const PitchFrame frame;
    EXPECT_EQ (frame.noteNumber, 60);
    EXPECT_EQ (frame.detectedMidi, 0.0f);
    EXPECT_FALSE (frame.voiced);
    EXPECT_EQ (frame.harmonyCount, 0);
    EXPECT_EQ (frame.harmonyMidi, (std::array<float, 3>{}));
}

TEST (DisplayFeed, PopsInOrderAndOnlyWhatIsReady)
{
    PitchDisplayFifo fifo;
    pushNumbered (fifo, 0, 5);
    expectPop (fifo, 0, 0, 0);
    expectPop (fifo, -3, 0, 0);
    EXPECT_EQ (fifo.getNumReady(), 5);
    expectPop (fifo, 2, 0, 2);
    expectPop (fifo, 64, 2, 3);
    expectPop (fifo, 64, 0, 0);
}

TEST (DisplayFeed, FullRingDropsTheNewestFrames)
{
    PitchDisplayFifo fifo;
    int accepted = 0;
    for (int i = 0; i < 600; ++i)
        accepted += fifo.push (numberedFrame (i)) ? 1 : 0;
    EXPECT_EQ (accepted, 511);
    EXPECT_EQ (fifo.getNumReady(), 511);

    // The reader gets the oldest frames; room frees up as it reads.
    expectPop (fifo, 100, 0, 100);
    pushNumbered (fifo, 1000, 100);
    expectPop (fifo, 411, 100, 411);
    expectPop (fifo, 1000, 1000, 100);
}

TEST (DisplayFeed, PopAcrossTheEndOfTheSlotsKeepsTheOrder)
{
    PitchDisplayFifo fifo;
    pushNumbered (fifo, 0, 510);
    expectPop (fifo, 510, 0, 510);

    // Slots 510, 511, 0, 1, ... in one pop, and again split over two pops.
    pushNumbered (fifo, 1, 6);
    expectPop (fifo, 6, 1, 6);
    pushNumbered (fifo, 7, 511);
    expectPop (fifo, 3, 7, 3);
    expectPop (fifo, 600, 10, 508);
}

TEST (DisplayFeedThreadSafety, ConsumerSeesEveryAcceptedFrameIntactAndInOrder)
{
    // The test is only worth something if the ring wraps many times, so the producer goes on
    // until enough frames got through, however the threads are scheduled: on a loaded machine
    // the consumer may get no processor for a while, so the limit is a time, not a count.
    constexpr int minimumPushes = 200000;
    constexpr size_t minimumAccepted = 20 * PitchDisplayFifo::capacity + 1;
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    PitchDisplayFifo fifo;
    std::vector<int> expected;
    expected.reserve ((size_t) minimumPushes + minimumAccepted);
    std::atomic<bool> producerDone{ false };

    // Pushes as the audio thread does: never waits, a full ring drops the frame. Between pushes
    // it yields when the ring is full, so that the consumer can run even on one processor.
    std::thread producer (
        [&]
        {
            for (int i = 0; i < minimumPushes || expected.size() < minimumAccepted; ++i)
            {
                if (fifo.push (numberedFrame (i)))
                    expected.push_back (i);
                else
                    std::this_thread::yield();
                if (i % 1024 == 0 && std::chrono::steady_clock::now() > giveUpAt)
                    break;
            }
            producerDone = true;
        });

    // Pulls as the pitch graph does, at most 64 a time.
    std::vector<int> received;
    received.reserve ((size_t) minimumPushes + minimumAccepted);
    std::string firstFault;
    std::thread consumer (
        [&]
        {
            std::array<PitchFrame, 64> out;
            for (;;)
            {
                const bool finished = producerDone.load();
                const int got = fifo.pop (out.data(), (int) out.size());
                for (int i = 0; i < got; ++i)
                {
                    const int number = out[(size_t) i].noteNumber;
                    if (firstFault.empty())
                        firstFault = checkFrame (out[(size_t) i], number);
                    received.push_back (number);
                }
                if (got == 0 && finished)
                    return;
                if (got == 0)
                    std::this_thread::yield();
            }
        });

    producer.join();
    consumer.join();

    EXPECT_EQ (firstFault, "");
    EXPECT_EQ (received.size(), expected.size());
    EXPECT_TRUE (received == expected) << "frames lost, repeated or out of order";
    EXPECT_GE (expected.size(), minimumAccepted) << "the ring did not wrap often enough to show anything";
}

TEST (DisplayFeed, UnvoicedEstimatesStillProduceFramesAndKeepTheNote)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int numSamples = 48000;

    VelquistAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    // As if an earlier estimate had been voiced on G4.
    processor.displayNoteNumber = 67;
    processor.displayVoiced = true;

    // Silence never passes the gate.
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<PitchFrame> frames;
    std::array<PitchFrame, 64> out;
    for (int done = 0; done < numSamples; done += blockSize)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        for (int got; (got = processor.popPitchFrames (out.data(), (int) out.size())) > 0;)
            frames.insert (frames.end(), out.begin(), out.begin() + got);
    }

    // One frame per 128-sample hop once the detector's first window is full (at most 2048 samples).
    EXPECT_GE (frames.size(), (size_t) ((numSamples - 2048) / 128));
    EXPECT_LE (frames.size(), (size_t) (numSamples / 128));
    for (const auto& frame : frames)
    {
        ASSERT_FALSE (frame.voiced);
        ASSERT_EQ (frame.harmonyCount, 0);
        ASSERT_EQ (frame.harmonyMidi, (std::array<float, 3>{}));
    }
    EXPECT_FALSE (processor.displayVoiced.load());
    EXPECT_EQ (processor.displayNoteNumber.load(), 67);
}

TEST (DisplayFeed, ActiveScaleMask)
{
    VelquistAudioProcessor processor;
    auto maskText = [&processor]
    {
        std::string text;
        for (const bool on : processor.getActiveScaleMask())
            text += on ? '1' : '.';
        return text;
    };

    EXPECT_EQ (maskText(), "1.11.1.11.1.") << "default C minor";
    test::setPlainValue (processor, "rootNote", 2.0f);
    test::setPlainValue (processor, "scaleType", 1.0f);
    EXPECT_EQ (maskText(), ".11.1.11.1.1") << "D major";

    // Custom reads the twelve switches as absolute pitch classes, whatever the key.
    test::setPlainValue (processor, "scaleType", plainChoice (ScaleQuantizer::customScaleIndex));
    for (int k = 0; k < 12; ++k)
        test::setPlainValue (processor, "customNote" + juce::String (k), 0.0f);
    EXPECT_EQ (maskText(), "............");
    test::setPlainValue (processor, "customNote1", 1.0f);
    test::setPlainValue (processor, "customNote11", 1.0f);
    EXPECT_EQ (maskText(), ".1.........1");
}

namespace
{
/** Runs a sung tone through the processor with the given MIDI at the start; returns the frames. */
std::vector<PitchFrame> runSungTone (VelquistAudioProcessor& processor, float f0Hz, float seconds,
                                     juce::MidiBuffer firstBlockMidi)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    const int numSamples = (int) (seconds * sampleRate);
    VoiceSynth voice (sampleRate, 7);
    const auto sung = voice.render (std::vector<float> ((size_t) numSamples, f0Hz),
                                    std::vector<float> ((size_t) numSamples, 0.4f), VoiceSynth::Vowel::A);

    juce::AudioBuffer<float> buffer (2, blockSize);
    std::vector<PitchFrame> frames;
    std::array<PitchFrame, 64> out;
    for (int start = 0; start + blockSize <= numSamples; start += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, sung.data() + start, blockSize);
        auto midi = start == 0 ? firstBlockMidi : juce::MidiBuffer();
        processor.processBlock (buffer, midi);
        for (int got; (got = processor.popPitchFrames (out.data(), (int) out.size())) > 0;)
            frames.insert (frames.end(), out.begin(), out.begin() + got);
    }
    return frames;
}
} // namespace

TEST (DisplayFeed, VocoderFramesCarryTheHeldHarmonyNotes)
{
    VelquistAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    test::setPlainValue (processor, "tuneMode", plainChoice (TuneMode::midiVocoder));
    test::setPlainValue (processor, "retuneSpeed", 5.0f);

    // The lowest held note leads; the next three sing as harmony voices.
    juce::MidiBuffer chord;
    for (const int note : { 67, 48, 64, 55 })
        chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    const auto frames = runSungTone (processor, 130.81f, 1.0f, chord);

    int voicedFrames = 0;
    for (const auto& frame : frames)
    {
        if (!frame.voiced)
            continue;
        ++voicedFrames;
        ASSERT_EQ (frame.noteNumber, 48);
        ASSERT_EQ (frame.harmonyCount, 3);
        ASSERT_NEAR (frame.harmonyMidi[0], 55.0f, 0.01f);
        ASSERT_NEAR (frame.harmonyMidi[1], 64.0f, 0.01f);
        ASSERT_NEAR (frame.harmonyMidi[2], 67.0f, 0.01f);
    }
    EXPECT_GT (voicedFrames, (int) frames.size() / 2)
        << "the detector voiced " << voicedFrames << " of " << frames.size() << " frames of a steady vowel";
    ASSERT_FALSE (frames.empty());
    EXPECT_NEAR (frames.back().correctedMidi, 48.0f, 0.05f) << "the glide settles on the lead note";
    EXPECT_TRUE (processor.displayVoiced.load());
    EXPECT_EQ (processor.displayNoteNumber.load(), 48);

    // Silence afterwards: unvoiced frames, the note display keeps the last voiced note.
    juce::AudioBuffer<float> silence (2, 256);
    juce::MidiBuffer none;
    for (int i = 0; i < 40; ++i)
    {
        silence.clear();
        processor.processBlock (silence, none);
    }
    std::array<PitchFrame, 64> out;
    int got = 0;
    PitchFrame last;
    while ((got = processor.popPitchFrames (out.data(), (int) out.size())) > 0)
        last = out[(size_t) got - 1];
    EXPECT_FALSE (last.voiced);
    EXPECT_FALSE (processor.displayVoiced.load());
    EXPECT_EQ (processor.displayNoteNumber.load(), 48);
}

TEST (DisplayFeed, ScaleLockWithoutHarmonyHasNoHarmonyEntries)
{
    VelquistAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto frames = runSungTone (processor, 220.0f, 1.0f, {});
    int voicedFrames = 0;
    for (const auto& frame : frames)
    {
        voicedFrames += frame.voiced ? 1 : 0;
        ASSERT_EQ (frame.harmonyCount, 0);
        ASSERT_EQ (frame.harmonyMidi, (std::array<float, 3>{}));
    }
    EXPECT_GT (voicedFrames, (int) frames.size() / 2);
}
