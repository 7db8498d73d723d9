#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velquist
{

/** Sets a parameter from text as a user types it: plain units for numbers, the choice text or
    index for choices, on/off for switches. Returns an empty string on success, else a one-line
    reason; nothing changes on failure. Message thread. */
juce::String setParameterFromText (juce::AudioProcessor& processor, const juce::String& parameterId,
                                   const juce::String& text);

} // namespace velquist
