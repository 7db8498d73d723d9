#pragma once

#include "RenderOptions.h"
#include "processor/VelquistAudioProcessor.h"

#include <optional>

namespace velquist
{

/** Index of a factory preset given by its exact name in any letter case, or by its index
    0-9 as text; empty if there is no such preset. */
std::optional<int> findFactoryPreset (const juce::String& nameOrIndex);

/** The factory presets, one line each: index, a space, name. */
juce::String factoryPresetList();

/** Loads a plug-in state file (the bytes getStateInformation writes, as a host saves them) or a
    user preset file (the parameter tree as XML, root "VelquistState") into the processor.
    Returns an empty string on success, else a one-line reason; nothing changes on failure.
    Records left out of a loaded file are named on the standard error stream. Message
    thread. */
juce::String loadStateFile (VelquistAudioProcessor& processor, const juce::File& file);

/** Applies the options' --state file, then their --preset. Returns an empty string on success,
    else a one-line reason. Message thread. */
juce::String applyStateAndPreset (VelquistAudioProcessor& processor, const RenderOptions& options);

} // namespace velquist
