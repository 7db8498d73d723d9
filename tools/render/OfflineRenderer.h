#pragma once

#include <functional>
#include <juce_audio_processors/juce_audio_processors.h>

namespace velquist
{

/** Runs an audio processor over a whole buffer in host-sized blocks, as a host would, and
    returns its stereo output aligned with the input. Message thread. */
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

    OfflineRenderer (juce::AudioProcessor& processor, Settings settings);

    /** input has one or two channels. Prepares the processor for this rate and layout first. */
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, double sampleRate,
                                     const ProgressCallback& progress = {});

    /** Latency of the last render in samples. */
    int getLatencySamples() const noexcept { return latencySamples; }

private:
    juce::AudioProcessor& processor;
    Settings settings;
    int latencySamples = 0;
};

} // namespace velquist
