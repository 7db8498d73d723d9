#pragma once

#include <functional>
#include <juce_audio_processors/juce_audio_processors.h>

namespace velquist
{

/** Runs an audio processor over an input in host-sized blocks, as a host would, and delivers
    its stereo output aligned with the input: all at once from a buffer, or streamed from a
    source to a sink in constant memory. Used from one thread at a time; renderers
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

    /** Fills channels 0 .. inputChannels - 1 of block with numSamples input samples from
        position (never past the input's end). Returns false when the input cannot be read. */
    using InputSource =
        std::function<bool (juce::AudioBuffer<float>& block, juce::int64 position, int numSamples)>;
    /** Takes numSamples output samples of both channels of block, from its sample start.
        Returns false when they cannot be kept; the render then stops. */
    using OutputSink = std::function<bool (const juce::AudioBuffer<float>& block, int start, int numSamples)>;
    /** Polled after every block; true stops the render. */
    using StopCheck = std::function<bool()>;

    OfflineRenderer (juce::AudioProcessor& processor, Settings settings);

    /** MIDI to play into the render, time stamps in seconds of input time, in time order. Each
        event goes into the MIDI buffer of the block its sample falls in, at its offset there;
        events at the same sample keep their order, events past the end are not sent. */
    void setMidiSequence (juce::MidiMessageSequence sequence) { midiSequence = std::move (sequence); }

    void setBlockCallback (BlockCallback callback) { afterBlock = std::move (callback); }

    /** input has one or two channels. Prepares the processor for this rate and layout first. */
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, double sampleRate,
                                     const ProgressCallback& progress = {});

    /** Renders an input of inputChannels (1 or 2) channels and inputLength samples, block by
        block. Returns false when the source or the sink failed or the stop check asked to
        stop. */
    bool renderStream (int inputChannels, juce::int64 inputLength, double sampleRate,
                       const InputSource& source, const OutputSink& sink,
                       const ProgressCallback& progress = {}, const StopCheck& shouldStop = {});

    /** Output length of the last render in samples (known once it has started). */
    juce::int64 getOutputLength() const noexcept { return outputLength; }

    /** Latency of the last render in samples. */
    int getLatencySamples() const noexcept { return latencySamples; }

private:
    juce::AudioProcessor& processor;
    Settings settings;
    juce::MidiMessageSequence midiSequence;
    BlockCallback afterBlock;
    int latencySamples = 0;
    juce::int64 outputLength = 0;
};

} // namespace velquist
