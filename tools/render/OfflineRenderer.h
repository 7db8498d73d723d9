#pragma once

#include <functional>
#include <juce_audio_processors/juce_audio_processors.h>

namespace velquist
{

/** Runs an audio processor over a whole buffer in host-sized blocks, as a host would, and
    returns its stereo output aligned with the input. Used from one thread at a time; renderers
    of different processors may run side by side. */
class OfflineRenderer
{
public:
    struct Settings
    {
        int blockSize = 512;
        bool keepLatency = false; ///< leave the reported latency at the start of the output
        bool includeTail = true;  ///< go on past the input for the processor's tail length
    };

    using ProgressCallback = std::function<void (double fractionDone)>;
    /** Called after every block with the number of input samples processed so far, counted
        from the start of the render (latency and tail included). */
    using BlockCallback = std::function<void (juce::int64 samplesProcessed)>;

    OfflineRenderer (juce::AudioProcessor& processor, Settings settings);

    /** MIDI to play into the render, time stamps in seconds of input time, in time order. Each
        event goes into the MIDI buffer of the block its sample falls in, at its offset there;
        events at the same sample keep their order, events past the end are not sent. */
    void setMidiSequence (juce::MidiMessageSequence sequence) { midiSequence = std::move (sequence); }

    void setBlockCallback (BlockCallback callback) { afterBlock = std::move (callback); }

    /** input has one or two channels. Prepares the processor for this rate and layout first. */
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, double sampleRate,
                                     const ProgressCallback& progress = {});

    /** Latency of the last render in samples. */
    int getLatencySamples() const noexcept { return latencySamples; }

private:
    juce::AudioProcessor& processor;
    Settings settings;
    juce::MidiMessageSequence midiSequence;
    BlockCallback afterBlock;
    int latencySamples = 0;
};

} // namespace velquist
