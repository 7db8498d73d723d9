// The audio thread runs blocks while another thread does what the editor and the host do
// meanwhile. Run under ThreadSanitizer (scripts/test.sh --sanitize thread), a data race fails it.

#include "DemoPhrase.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/TestSignals.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>

using velquist::VelquistAudioProcessor;

namespace
{
// This is wall-clock time on the steady clock, so a slower build or machine gets fewer blocks and
// actions done, not a longer test.
constexpr auto runTime = std::chrono::seconds (3);
} // namespace

// Two threads share one processor: the spawned one calls processBlock back to back, while the
// test's own thread changes presets, slots, state and parameters and polls the displays. Both only
// gather counts and flags while they run, and the expectations are checked after the join.
TEST (ProcessorThreadSafety, AudioRunsWhileEditorAndHostWorkPresetsSlotsStateAndParameters)
{
    VelquistAudioProcessor processor;
    // The processor gets its rate and block size both as stored details and as arguments to
    // prepareToPlay, before the audio thread exists. 256 is also the largest block sent below.
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    const auto voice = velquist::DemoPhrase::render (48000.0);

    // These three are touched by both threads, so they are atomic; a plain counter here would
    // itself be reported as a data race.
    std::atomic<bool> stop{ false };
    std::atomic<long> blocksDone{ 0 };
    std::atomic<long> nonFiniteSamples{ 0 };

    // The lambda captures the locals by reference, so the thread has to be joined before any of
    // them goes out of scope.
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            size_t position = 0;
            // Nothing paces this loop to real time: blocks follow each other as fast as they can
            // be processed, which gives the other thread more chances to overlap with one.
            for (int block = 0; !stop.load(); ++block)
            {
                // Host-like sizes that vary a little, and a held chord now and then.
                const int n = 64 + 64 * (block % 4);
                // Sizes cycle through 64, 128, 192 and 256. The buffer starts at 256 and the last
                // argument avoids reallocation, so the smaller sizes reuse the same memory.
                buffer.setSize (2, n, false, false, true);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (c, i, voice[(position + (size_t) i) % voice.size()]);
                position += (size_t) n;

                midi.clear();
                // The chord starts at blocks 0, 200, 400 and so on, and is released at 150, 350
                // and so on: held for 150 blocks, then 50 blocks without it.
                if (block % 200 == 0)
                    for (const int note : { 57, 60, 64, 67 })
                        midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
                if (block % 200 == 150)
                    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

                processor.processBlock (buffer, midi);
                // Bad samples are counted, not asserted one by one, so a broken run yields one
                // number instead of a flood of failures.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        if (!std::isfinite (buffer.getSample (c, i)))
                            nonFiniteSamples.fetch_add (1);
                blocksDone.fetch_add (1);
            }
        });

    // The fixed seed repeats the same sequence of choices in each run, but how they interleave
    // with the audio blocks still varies.
    std::mt19937 random (5);
    const auto pick = [&random] (int lo, int hi)
    { return std::uniform_int_distribution<int> (lo, hi) (random); };
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::array<velquist::PitchFrame, 64> frames;
    long framesSeen = 0, actions = 0;
    bool framesSane = true, metersSane = true;
    const auto& parameters = processor.getParameters();

    const auto end = std::chrono::steady_clock::now() + runTime;
    while (std::chrono::steady_clock::now() < end)
    {
        // Both bounds are inclusive. Values 0 to 4 each pick one action and 5 to 7 fall to the
        // default, so a parameter change comes up three times in eight.
        switch (pick (0, 7))
        {
            case 0:
                processor.applyFactoryPreset (pick (0, 9));
                break;
            case 1:
                processor.switchAbSlot();
                break;
            case 2:
                processor.copyLiveStateToOtherAbSlot();
                break;
            case 3:
            {
                // State is saved and at once restored on this thread, so both directions run
                // against the live audio thread.
                juce::MemoryBlock blob;
                processor.getStateInformation (blob);
                processor.setStateInformation (blob.getData(), (int) blob.getSize());
                break;
            }
            case 4:
                processor.setCurrentProgram (pick (0, 9));
                break;
            default:
                // The value is normalised, 0 to 1, whatever the parameter's own range is.
                parameters[pick (0, parameters.size() - 1)]->setValueNotifyingHost (unit (random));
                break;
        }

        // The editor's timer: pitch frames, meters, the sung note and the scale.
        const int count = processor.popPitchFrames (frames.data(), (int) frames.size());
        // Only the first count entries were written by this call; the rest are left from earlier
        // polls.
        for (int k = 0; k < count; ++k)
        {
            const auto& frame = frames[(size_t) k];
            // The flag is combined with its own old value, so one bad frame keeps it false to the
            // end.
            framesSane = framesSane && frame.harmonyCount >= 0 && frame.harmonyCount <= 3 &&
                         std::isfinite (frame.detectedMidi) && std::isfinite (frame.correctedMidi);
        }
        framesSeen += count;
        const float meters[] = { processor.inputLevelDb.load(), processor.outputLevelDb.load(),
                                 processor.compressorReductionDb.load(),
                                 processor.deEsserReductionDb.load() };
        for (const float m : meters)
            metersSane = metersSane && std::isfinite (m) && m >= -100.0f && m <= 100.0f;
        const int note = processor.displayNoteNumber.load();
        // The chord has four notes, hence at most 4 held; the note number must stay in the MIDI
        // range even when nothing is sung.
        metersSane = metersSane && note >= 0 && note <= 127 && processor.displayHeldNoteCount.load() <= 4;
        // These two values are not checked: the reads are made so that the race detector sees them
        // next to the audio thread's work.
        [[maybe_unused]] const auto mask = processor.getActiveScaleMask();
        [[maybe_unused]] const bool voiced = processor.displayVoiced.load();

        ++actions;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    // The audio thread finishes its current block before it sees the flag. After the join the
    // counts are final and this thread has the processor to itself.
    stop.store (true);
    audio.join();

    // These minimums keep the test from passing because one side hardly ran.
    EXPECT_GT (blocksDone.load(), 100) << "the audio thread ran";
    EXPECT_GT (actions, 100) << "the other thread ran";
    EXPECT_GT (framesSeen, 0) << "pitch frames reached the reader";
    EXPECT_EQ (nonFiniteSamples.load(), 0);
    EXPECT_TRUE (framesSane);
    EXPECT_TRUE (metersSane);

    // What the other thread left behind is a consistent state: it survives a round trip.
    juce::MemoryBlock saved, again;
    // The state is loaded into a second processor that was never prepared, then saved again; the
    // two blobs must match byte for byte.
    processor.getStateInformation (saved);
    VelquistAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    restored.getStateInformation (again);
    EXPECT_TRUE (saved == again);
}
