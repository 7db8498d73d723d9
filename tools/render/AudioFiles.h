#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>
#include <optional>

namespace velquist
{

struct LoadedAudio
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
};

/** Opens a WAV, AIFF, FLAC or Ogg Vorbis file for reading in pieces, after checking what the
    renderer can take: one or two channels, a sample rate the processor serves, and some audio.
    A WAV or AIFF header is not taken at its word: a data chunk that claims more than the file
    holds is read to the file's end, one that claims nothing in front of data is read to the
    file's end, each with a line in warnings. On failure returns null and a one-line reason in
    error. */
std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file, juce::String& error,
                                                        juce::StringArray* warnings = nullptr);

/** The number of sample frames a WAV or AIFF file really holds after its data chunk's start,
    or -1 when the file is neither or its layout is not plain enough to tell. */
juce::int64 framesPresentInFile (const juce::File& file, const juce::AudioFormatReader& reader);

/** Reads a whole file with openAudioFile's checks. On failure returns nothing and a one-line
    reason in error. */
std::optional<LoadedAudio> readAudioFile (const juce::File& file, juce::String& error,
                                          juce::StringArray* warnings = nullptr);

/** Writes a WAV file of 24-bit integers or 32-bit floats. The data goes to a temporary file
    beside the target, which replaces the target only once complete, so a failure never leaves a
    half-written file. Returns an empty string or a one-line reason. */
juce::String writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                           int bitDepth);

} // namespace velquist
