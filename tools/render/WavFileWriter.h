#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

namespace velquist
{

/** Writes a WAV file of 24-bit integers or 32-bit floats piece by piece, into a temporary file
    beside the target that replaces the target only on commit; without a commit (a failure, an
    interruption) the temporary file goes away with the writer. Pieces go to the disk in bounded
    writes, so files of any length can be written; past 4 GiB of data the file becomes RF64.
    The header is the one common readers expect of such data: for floats the IEEE float format
    with a fact chunk, for 24 bits the extensible format with its sub-format, valid bits and
    speaker mask. */
class WavFileWriter
{
public:
    /** Frames handed to the file in one write at most. */
    static constexpr int maxFramesPerWrite = 16384;

    WavFileWriter (const juce::File& target, double sampleRate, int numChannels, int bitDepth);
    ~WavFileWriter();

    /** Returns an empty string or a one-line reason. */
    juce::String open();

    /** numSamples frames of the buffer's channels from start. Returns false when the disk
        refused them (see getError). */
    bool write (const juce::AudioBuffer<float>& buffer, int start, int numSamples);

    /** Completes the file and moves it onto the target. Returns an empty string or a reason. */
    juce::String commit();

    const juce::String& getError() const noexcept { return error; }
    juce::uint64 getFramesWritten() const noexcept { return frames; }

private:
    bool rewriteHeader();

    juce::File target;
    double sampleRate;
    int numChannels, bitDepth;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::uint64 frames = 0;
    juce::String error;
};

} // namespace velquist
