/*
 * Feeds a processor its input block by block, then silence until the latency and tail have come
 * out, and passes on the output moved back by the latency. renderStream does the work; render
 * wraps it with a source and a sink that copy from and to buffers in memory. The latency and
 * output length are set once the processor is prepared and before the first source or sink call,
 * which render's sink depends on. A MIDI sequence or block callback has to be set before the
 * render starts.
 */
#include "OfflineRenderer.h"

#include <cmath>

namespace velquist
{

OfflineRenderer::OfflineRenderer (juce::AudioProcessor& processorToUse, Settings renderSettings)
    : processor (processorToUse)
    , settings (renderSettings)
{
    // A block size of 0 would keep the render loop from ever advancing.
    settings.blockSize = juce::jmax (1, settings.blockSize);
}

juce::AudioBuffer<float> OfflineRenderer::render (const juce::AudioBuffer<float>& input, double sampleRate,
                                                  const ProgressCallback& progress)
{
    const int inputChannels = juce::jlimit (1, 2, input.getNumChannels());
    juce::AudioBuffer<float> output;
    int written = 0;
    renderStream (
        inputChannels, input.getNumSamples(), sampleRate,
        [&] (juce::AudioBuffer<float>& block, juce::int64 position, int numSamples)
        {
            for (int channel = 0; channel < inputChannels; ++channel)
                block.copyFrom (channel, 0, input, channel, (int) position, numSamples);
            return true;
        },
        [&] (const juce::AudioBuffer<float>& block, int start, int numSamples)
        {
            // The output length depends on the latency and tail of the prepared processor, so the
            // buffer can be sized only at the first delivery.
            if (output.getNumSamples() == 0)
            {
                output.setSize (2, (int) outputLength);
                output.clear();
            }
            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, written, block, channel, start, numSamples);
            written += numSamples;
            return true;
        },
        progress);
    // Nothing reached the sink, as with an empty input and no tail; the caller still gets two
    // channels, here of zero samples.
    if (output.getNumSamples() == 0)
    {
        output.setSize (2, (int) outputLength);
        output.clear();
    }
    return output;
}

bool OfflineRenderer::renderStream (int inputChannels, juce::int64 inputLength, double sampleRate,
                                    const InputSource& source, const OutputSink& sink,
                                    const ProgressCallback& progress, const StopCheck& shouldStop)
{
    inputChannels = juce::jlimit (1, 2, inputChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (inputChannels == 1 ? juce::AudioChannelSet::mono()
                                              : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, settings.blockSize);
    processor.setNonRealtime (true);
    processor.prepareToPlay (sampleRate, settings.blockSize);

    // Read after prepareToPlay, since a processor may work out its latency from the sample rate
    // and block size.
    latencySamples = processor.getLatencySamples();
    const auto tail =
        settings.includeTail ? (juce::int64) std::ceil (processor.getTailLengthSeconds() * sampleRate) : 0;
    // With 1000 input samples, a tail of 200 and a latency of 64, dropping the latency gives skip
    // 64, output 1200 and 1264 samples to process. Keeping it gives skip 0 and 1264 for both
    // lengths.
    const juce::int64 skip = settings.keepLatency ? 0 : latencySamples;
    outputLength = inputLength + tail + (settings.keepLatency ? latencySamples : 0);
    const auto totalLength = outputLength + skip;

    juce::AudioBuffer<float> block (2, settings.blockSize);
    juce::MidiBuffer midi;
    int nextEvent = 0;
    bool ok = true;

    for (juce::int64 position = 0; position < totalLength && ok; position += settings.blockSize)
    {
        const int n = (int) juce::jmin ((juce::int64) settings.blockSize, totalLength - position);
        block.setSize (2, n, false, false, true);
        // The block still holds the last output. Clearing it gives silence past the input's end
        // and in the second channel of a mono input.
        block.clear();
        const int available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, inputLength - position);
        if (available > 0 && !source (block, position, available))
        {
            ok = false;
            break;
        }

        midi.clear();
        // nextEvent carries on from block to block, so each event is sent once and the sequence
        // must be in time order. At 44100 Hz an event at 0.012 s is sample 529; with blocks of 512
        // it waits for the second block and gets offset 17.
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
            afterBlock (position + n);

        // Keep what lies past the skipped latency.
        const int firstKept = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, skip - position);
        // Place of the first kept sample in the output. With skip 600 and blocks of 512, the first
        // block keeps nothing; the second starts at its sample 88, which lands at 0.
        const auto firstTarget = position + firstKept - skip;
        const int kept =
            (int) juce::jlimit ((juce::int64) 0, (juce::int64) (n - firstKept), outputLength - firstTarget);
        if (kept > 0 && !sink (block, firstKept, kept))
            ok = false;

        if (progress)
            progress ((double) (position + n) / (double) totalLength);
        // A stop asked for after the last block also makes the result false, though the whole
        // output has been delivered.
        if (shouldStop && shouldStop())
            ok = false;
    }

    // Failures leave the loop instead of returning, so the processor is released after them too.
    processor.releaseResources();
    return ok;
}

} // namespace velquist
