#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velquist
{

/** Whether a file can be written where it is: its folder exists and it is not a folder itself.
    Returns an empty string or a one-line reason. */
juce::String checkWritable (const juce::File& file);

/** Writes text as UTF-8 through a temporary file beside the target, which replaces the target
    only once complete. Returns an empty string or a one-line reason. */
juce::String writeTextFile (const juce::File& file, const juce::String& text);

/** Writes an image as PNG, the same way. */
juce::String writePngFile (const juce::File& file, const juce::Image& image);

} // namespace velquist
