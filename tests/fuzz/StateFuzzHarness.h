#pragma once

// What must hold after a host hands the processor any state blob at all: shared by the
// state fuzz target and by the test that replays the fuzz corpus.

#include "processor/VelquistAudioProcessor.h"

#include <cmath>
#include <limits>

namespace velquist::fuzz
{

/** Describes every parameter whose raw value is not finite or lies outside its range; empty
    when all are fine. */
inline juce::String describeParametersOutOfRange (VelquistAudioProcessor& processor)
{
    juce::StringArray problems;
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto& range = ranged->getNormalisableRange();
        const float value = processor.parameters.getRawParameterValue (ranged->getParameterID())->load();
        const float normalised = ranged->getValue();
        if (!std::isfinite (value) || value < range.start || value > range.end || !(normalised >= 0.0f) ||
            !(normalised <= 1.0f))
            problems.add (ranged->getParameterID() + " = " + juce::String (value) + " (normalised " +
                          juce::String (normalised) + ")");
    }
    return problems.joinIntoString ("; ");
}

/** The XML inside a state blob, on one line, for failure messages. */
inline juce::String stateXmlText (const juce::MemoryBlock& blob)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    return xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine()) : "(no XML)";
}

/** A prepared processor that takes blobs one after another, each from the default state. */
class StateFuzzHarness
{
public:
    StateFuzzHarness()
    {
        processor.prepareToPlay (48000.0, blockSize);
        processor.getStateInformation (defaultState);
        block.setSize (2, blockSize);
    }

    /** Restores the blob and checks ranges, the program index, an exact round trip through a
        second processor and one block of audio. Returns what went wrong, empty if nothing. */
    juce::String run (const void* data, size_t size)
    {
        processor.setStateInformation (defaultState.getData(), (int) defaultState.getSize());
        const auto clampedSize = (int) std::min (size, (size_t) std::numeric_limits<int>::max());
        processor.setStateInformation (data, clampedSize);

        if (const auto problems = describeParametersOutOfRange (processor); problems.isNotEmpty())
            return "out of range: " + problems;
        if (processor.getCurrentProgram() < 0 || processor.getCurrentProgram() >= processor.getNumPrograms())
            return "program index " + juce::String (processor.getCurrentProgram());

        juce::MemoryBlock saved, savedAgain;
        processor.getStateInformation (saved);
        copy.setStateInformation (saved.getData(), (int) saved.getSize());
        copy.getStateInformation (savedAgain);
        if (saved != savedAgain)
            return "the round trip changed the state:\n" + stateXmlText (saved) + "\n---\n" +
                   stateXmlText (savedAgain);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (c, i, 0.3f * std::sin (0.05f * (float) i));
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                if (!std::isfinite (block.getSample (c, i)))
                    return "non-finite output";
        return {};
    }

private:
    static constexpr int blockSize = 128;
    VelquistAudioProcessor processor;
    VelquistAudioProcessor copy;
    juce::MemoryBlock defaultState;
    juce::AudioBuffer<float> block;
};

} // namespace velquist::fuzz
