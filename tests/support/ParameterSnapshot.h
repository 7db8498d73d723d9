#pragma once

// Reading and setting the whole parameter set of a processor, for state and preset tests.

#include "processor/VelquistAudioProcessor.h"

#include <map>

namespace velquist::test
{

/** Plain values of every parameter, by identifier, as the audio thread would read them. */
using ParameterSnapshot = std::map<juce::String, float>;

inline juce::RangedAudioParameter& rangedParameter (juce::AudioProcessorParameter* parameter)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
    jassert (ranged != nullptr);
    return *ranged;
}

inline ParameterSnapshot snapshotParameters (VelquistAudioProcessor& processor)
{
    ParameterSnapshot values;
    for (auto* parameter : processor.getParameters())
    {
        const auto id = rangedParameter (parameter).getParameterID();
        values[id] = processor.parameters.getRawParameterValue (id)->load();
    }
    return values;
}

/** A parameter's plain value, as an attachment or a host reads it. */
inline float plainValueOf (juce::AudioProcessor& processor, const juce::String& parameterId)
{
    for (auto* parameter : processor.getParameters())
    {
        auto& ranged = rangedParameter (parameter);
        if (ranged.getParameterID() == parameterId)
            return ranged.convertFrom0to1 (ranged.getValue());
    }
    jassertfalse;
    return 0.0f;
}

/** Sets a parameter to a plain value, as an attachment or a host would. */
inline void setPlainValue (juce::AudioProcessor& processor, const juce::String& parameterId, float plainValue)
{
    for (auto* parameter : processor.getParameters())
    {
        auto& ranged = rangedParameter (parameter);
        if (ranged.getParameterID() == parameterId)
        {
            ranged.setValueNotifyingHost (ranged.convertTo0to1 (plainValue));
            return;
        }
    }
    jassertfalse;
}

/** Moves every parameter to a legal value away from its default (switches flipped) and
    returns the values set. Different seeds give different sets. */
inline ParameterSnapshot setNonDefaultValues (VelquistAudioProcessor& processor, int seed = 0)
{
    juce::Random random (seed);
    for (auto* parameter : processor.getParameters())
    {
        auto& ranged = rangedParameter (parameter);
        const float defaultValue = ranged.getDefaultValue();
        float target =
            defaultValue < 0.5f ? 0.6f + 0.35f * random.nextFloat() : 0.05f + 0.35f * random.nextFloat();
        if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
            target = defaultValue < 0.5f ? 1.0f : 0.0f;
        ranged.setValueNotifyingHost (ranged.convertTo0to1 (ranged.convertFrom0to1 (target)));
    }
    return snapshotParameters (processor);
}

/** Describes the parameters whose values differ by more than the tolerance, empty if none. */
inline juce::String describeDifferences (const ParameterSnapshot& expected, const ParameterSnapshot& actual,
                                         float tolerance = 1.0e-4f)
{
    juce::StringArray differences;
    for (const auto& [id, value] : expected)
    {
        const auto found = actual.find (id);
        if (found == actual.end())
            differences.add (id + " missing");
        else if (std::abs (found->second - value) > tolerance)
            differences.add (id + " is " + juce::String (found->second) + ", expected " +
                             juce::String (value));
    }
    return differences.joinIntoString ("; ");
}

} // namespace velquist::test
