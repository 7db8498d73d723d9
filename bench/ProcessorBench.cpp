// The whole processor's cost per second of stereo audio, by setting, sample rate and block size.

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

namespace
{
using velquist::VelquistAudioProcessor;
namespace vb = velquist::bench;

// Each value is one row of measurements; applySetting turns it into a preset, a parameter change
// or held notes.
enum class Setting
{
    initCleanTune,
    popStudio,
    triadChoir,
    bigChorus,
    deepAlter,
    vocoderFourNotes,
    bypass
};

/** Puts the processor into one of the measured settings; returns the MIDI for its first block. */
juce::MidiBuffer applySetting (VelquistAudioProcessor& processor, Setting setting)
{
    // Stays empty for the settings that need no notes.
    juce::MidiBuffer midi;
    switch (setting)
    {
        case Setting::initCleanTune:
            // The preset is looked up by its exact name; a name that is not in the factory list
            // gives index -1.
            processor.applyFactoryPreset (vb::factoryPresetIndex ("Init / Clean Tune"));
            break;
        case Setting::popStudio:
            processor.applyFactoryPreset (vb::factoryPresetIndex ("Pop Studio"));
            break;
        case Setting::triadChoir:
            processor.applyFactoryPreset (vb::factoryPresetIndex ("Triad Choir"));
            break;
        case Setting::bigChorus:
            processor.applyFactoryPreset (vb::factoryPresetIndex ("Big Chorus"));
            break;
        case Setting::deepAlter:
            processor.applyFactoryPreset (vb::factoryPresetIndex ("Deep Alter"));
            break;
        case Setting::vocoderFourNotes:
            // The default sound with the lead and three harmony voices on held notes.
            vb::setPlain (processor, "tuneMode", velquist::plainChoice (velquist::TuneMode::midiVocoder));
            // The four note-ons sit at sample 0 and no note-off follows, so the chord is meant to
            // sound for the whole run.
            for (int note : { 48, 55, 60, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
            break;
        case Setting::bypass:
            vb::setPlain (processor, "bypass", 1.0f);
            break;
    }
    return midi;
}

/** One iteration is one second of audio in blocks of the given size. */
void processorPerSecond (benchmark::State& state, Setting setting)
{
    const auto sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);

    VelquistAudioProcessor processor;
    // The rate and block size are set on the processor before prepareToPlay, and the setting is
    // applied only after it, to a prepared processor.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    auto firstMidi = applySetting (processor, setting);

    vb::DemoFeed feed (sampleRate, blockSize);
    juce::MidiBuffer noMidi;
    // One block runs outside the timed loop to deliver the note-ons once; the timed blocks then
    // pass an empty MIDI buffer.
    processor.processBlock (feed.nextBlock(), firstMidi);

    // The division is cut to whole blocks: 48000 / 128 is exactly 375, but 44100 / 128 gives 344
    // blocks, which is 44032 samples or about 0.998 seconds.
    const int blocksPerSecond = (int) (sampleRate / blockSize);
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            // The block is refilled before each call because processBlock writes its output over
            // the input. The cost of the refill is part of the measured time.
            auto& buffer = feed.nextBlock();
            processor.processBlock (buffer, noMidi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        // Together with DoNotOptimize on the buffer's pointer, this makes the compiler treat the
        // written samples as used.
        benchmark::ClobberMemory();
    }
    // Counts the samples really processed, not one second per iteration, so the cut above does not
    // distort the real-time factor.
    vb::addRealTimeCounters (state, (double) state.iterations() * blocksPerSecond * blockSize / sampleRate);
}

// Three rates times three block sizes, plus 192 kHz at 512 only, make ten runs for each setting.
void ratesAndBlocks (benchmark::internal::Benchmark* b)
{
    for (int rate : { 44100, 48000, 96000 })
        for (int block : { 32, 128, 512 })
            b->Args ({ rate, block });
    b->Args ({ 192000, 512 });
    b->ArgNames ({ "rate", "block" })->Unit (benchmark::kMillisecond);
}
} // namespace

// The second argument becomes part of the benchmark's name and the third is passed on as the
// setting.
BENCHMARK_CAPTURE (processorPerSecond, initCleanTune, Setting::initCleanTune)->Apply (ratesAndBlocks);
BENCHMARK_CAPTURE (processorPerSecond, popStudio, Setting::popStudio)->Apply (ratesAndBlocks);
BENCHMARK_CAPTURE (processorPerSecond, triadChoir, Setting::triadChoir)->Apply (ratesAndBlocks);
BENCHMARK_CAPTURE (processorPerSecond, bigChorus, Setting::bigChorus)->Apply (ratesAndBlocks);
BENCHMARK_CAPTURE (processorPerSecond, deepAlter, Setting::deepAlter)->Apply (ratesAndBlocks);
BENCHMARK_CAPTURE (processorPerSecond, vocoderFourNotes, Setting::vocoderFourNotes)->Apply (ratesAndBlocks);
BENCHMARK_CAPTURE (processorPerSecond, bypass, Setting::bypass)->Apply (ratesAndBlocks);
