#include "OfflineRenderer.h"

#include <cmath>

namespace velquist
{

OfflineRenderer::OfflineRenderer (juce::AudioProcessor& processorToUse, Settings renderSettings)
    : processor (processorToUse)
    , settings (renderSettings)
{
    settings.blockSize = juce::jmax (1, settings.blockSize);
}

juce::AudioBuffer<float> OfflineRenderer::render (const juce::AudioBuffer<float>& input, double sampleRate,
                                                  const ProgressCallback& progress)
{
    const int inputChannels = juce::jlimit (1, 2, input.getNumChannels());
    const int inputLength = input.getNumSamples();

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (inputChannels == 1 ? juce::AudioChannelSet::mono()
                                              : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, settings.blockSize);
    processor.setNonRealtime (true);
    processor.prepareToPlay (sampleRate, settings.blockSize);

    latencySamples = processor.getLatencySamples();
    const int tail =
        settings.includeTail ? (int) std::ceil (processor.getTailLengthSeconds() * sampleRate) : 0;
    const int skip = settings.keepLatency ? 0 : latencySamples;
    const int outputLength = inputLength + tail + (settings.keepLatency ? latencySamples : 0);
    const int totalLength = outputLength + skip;

    juce::AudioBuffer<float> output (2, outputLength);
    output.clear();
    juce::AudioBuffer<float> block (2, settings.blockSize);
    juce::MidiBuffer midi;
    int nextEvent = 0;

    for (int position = 0; position < totalLength; position += settings.blockSize)
    {
        const int n = juce::jmin (settings.blockSize, totalLength - position);
        block.setSize (2, n, false, false, true);
        block.clear();
        const int available = juce::jlimit (0, n, inputLength - position);
        for (int channel = 0; channel < inputChannels; ++channel)
            if (available > 0)
                block.copyFrom (channel, 0, input, channel, position, available);

        midi.clear();
        for (; nextEvent < midiSequence.getNumEvents(); ++nextEvent)
        {
            const auto& message = midiSequence.getEventPointer (nextEvent)->message;
            const auto sample =
                (juce::int64) std::llround (juce::jmax (0.0, message.getTimeStamp()) * sampleRate);
            if (sample >= position + n)
                break;
            midi.addEvent (message, (int) (sample - position));
        }
        processor.processBlock (block, midi);
        if (afterBlock)
            afterBlock ((juce::int64) position + n);

        // Keep what lies past the skipped latency.
        const int firstKept = juce::jmax (0, skip - position);
        for (int i = firstKept; i < n; ++i)
        {
            const int target = position + i - skip;
            if (target >= outputLength)
                break;
            output.setSample (0, target, block.getSample (0, i));
            output.setSample (1, target, block.getSample (1, i));
        }

        if (progress)
            progress ((double) (position + n) / totalLength);
    }

    processor.releaseResources();
    return output;
}

} // namespace velquist
