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
/** Whether JUCE's XML parser can safely be handed this text (numBytes bytes, or up to a null
    byte): it must be valid UTF-8, and no processing instruction ("<?") may follow the start
    of the root element. Fuzzing found that the parser reads past the end of invalid UTF-8 and
    never returns from a processing instruction followed by text inside an element; neither
    occurs in anything a JUCE writer produces. Any thread. */
bool isParsableXmlText (const char* text, int numBytes);

juce::ValueTree makeRestoredState (const juce::ValueTree& stored,
                                   juce::AudioProcessorValueTreeState& parameters);

} // namespace velquist
