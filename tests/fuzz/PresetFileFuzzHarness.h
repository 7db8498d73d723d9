#pragma once

// What must hold after the user loads any file at all as a preset: shared by the preset file
// fuzz target and by the test that replays the fuzz corpus.

#include "StateFuzzHarness.h"
#include "processor/StateLoader.h"
#include "ui/UserPresetFiles.h"

namespace velquist::fuzz
{

/** A processor that loads files one after another, each from the default state, through a
    scratch file of its own in the temporary folder. */
class PresetFileFuzzHarness
{
public:
    PresetFileFuzzHarness() { processor.getStateInformation (defaultState); }

    /** Loads the bytes as a preset file and checks ranges, an exact state round trip and an
        exact save-and-load round trip through a second processor. Returns what went wrong,
        empty if nothing. */
    juce::String run (const void* data, size_t size)
    {
        processor.setStateInformation (defaultState.getData(), (int) defaultState.getSize());
        if (!input.getFile().replaceWithData (data, size))
            return {}; // nothing to test when the scratch file cannot be written
        StateLoader (processor.parameters).loadPresetFile (input.getFile());

        if (const auto problems = describeParametersOutOfRange (processor); problems.isNotEmpty())
            return "out of range: " + problems;

        juce::MemoryBlock saved, savedAgain;
        processor.getStateInformation (saved);
        copy.setStateInformation (saved.getData(), (int) saved.getSize());
        copy.getStateInformation (savedAgain);
        if (saved != savedAgain)
            return "the state round trip changed the state:\n" + stateXmlText (saved) + "\n---\n" +
                   stateXmlText (savedAgain);

        // Saved again as a preset and loaded elsewhere, the file gives the same parameters.
        if (!saveUserPresetFile (processor.parameters, output.getFile()))
            return {};
        copy.setStateInformation (defaultState.getData(), (int) defaultState.getSize());
        if (!StateLoader (copy.parameters).loadPresetFile (output.getFile()).isEmpty())
            return "a saved preset did not load";
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const auto id = ranged->getParameterID();
            const float expected = processor.parameters.getRawParameterValue (id)->load();
            const float actual = copy.parameters.getRawParameterValue (id)->load();
            if (!(expected == actual))
                return "the preset round trip changed " + id + " from " + juce::String (expected) + " to " +
                       juce::String (actual);
        }
        return {};
    }

private:
    VelquistAudioProcessor processor;
    VelquistAudioProcessor copy;
    juce::MemoryBlock defaultState;
    juce::TemporaryFile input{ ".xml" }, output{ ".xml" };
};

} // namespace velquist::fuzz
