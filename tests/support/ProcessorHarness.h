#pragma once

#include "processor/VelquistAudioProcessor.h"

#include <vector>

namespace velquist::test
{

/** A processor prepared as a host would, with helpers to set parameters in plain units and to
    run whole signals through it in blocks. */
class ProcessorHarness
{
public:
    ProcessorHarness (int numInputs, int numOutputs, double rate = 48000.0, int hostBlockSize = 512)
        : sampleRate (rate)
        , blockSize (hostBlockSize)
        , inputChannels (numInputs)
        , outputChannels (numOutputs)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numInputs));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numOutputs));
        processor.setBusesLayout (layout);
    }

    void prepare()
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void setParameter (const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** Every effect of the chain off, so that the output is the pitch engine's alone. */
    void turnEffectsOff()
    {
        for (const char* id : { "deEsser", "compress", "tone", "doubler", "delay", "reverb" })
            setParameter (id, 0.0f);
        setParameter ("character", plainChoice (VocalFxChain::Character::clean));
    }

    /** Runs the signal (one vector per input channel) through in blocks; returns the outputs. */
    std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& inputs, int block = 0)
    {
        block = block > 0 ? block : blockSize;
        const int length = (int) inputs.front().size();
        const int channels = juce::jmax (inputChannels, outputChannels);
        std::vector<std::vector<float>> outputs ((size_t) outputChannels,
                                                 std::vector<float> ((size_t) length));
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;

        for (int start = 0; start < length; start += block)
        {
            const int n = juce::jmin (block, length - start);
            buffer.setSize (channels, n, false, false, true);
            buffer.clear();
            for (int c = 0; c < inputChannels; ++c)
                buffer.copyFrom (c, 0,
                                 inputs[(size_t) juce::jmin (c, (int) inputs.size() - 1)].data() + start, n);
            processor.processBlock (buffer, midi);
            for (int c = 0; c < outputChannels; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n,
                           outputs[(size_t) c].begin() + start);
        }
        return outputs;
    }

    VelquistAudioProcessor processor;
    double sampleRate;
    int blockSize;
    int inputChannels;
    int outputChannels;
};

} // namespace velquist::test
