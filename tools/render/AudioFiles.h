#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <optional>

namespace velquist
{

struct LoadedAudio
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
};

/** Reads a WAV, AIFF, FLAC or Ogg Vorbis file. On failure returns nothing and a one-line
    reason in error. */
std::optional<LoadedAudio> readAudioFile (const juce::File& file, juce::String& error);

/** Writes a WAV file of 24-bit integers or 32-bit floats. The data goes to a temporary file
    beside the target, which replaces the target only once complete, so a failure never leaves a
    half-written file. Returns an empty string or a one-line reason. */
juce::String writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                           int bitDepth);

} // namespace velquist
