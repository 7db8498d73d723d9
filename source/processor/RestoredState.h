#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velquist
{

/** The tree that the parameter tree should adopt for a stored one (a saved state or a preset
    file, its root already of the tree's type): one record per parameter, in the live order,
    each at the value the parameter will hold once loaded (limited to its range and snapped).
    Parameters that the stored tree lacks, or whose value is unreadable or not finite, keep
    their live value; records of unknown identifiers and repeated records are left out, the
    root's properties are kept. Adopted as they come, those stayed in the tree and were
    saved again, so that the next save no longer described the parameters. Message thread
    (reads the live state under the tree's lock). */
juce::ValueTree makeRestoredState (const juce::ValueTree& stored,
                                   juce::AudioProcessorValueTreeState& parameters);

} // namespace velquist
