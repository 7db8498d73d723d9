#pragma once

// What must hold after the renderer opens any file at all as WAV or AIFF: shared by the
// audio-file fuzz target and by the test that replays the fuzz corpus.

#include "AudioFiles.h"
#include "dsp/SampleRates.h"

#include <cstring>

namespace velquist::fuzz
{

/** Writes each input to a scratch file (.aiff when it starts as AIFF does, else .wav), opens it
    as the renderer does and reads it in pieces. */
class AudioFileFuzzHarness
{
public:
    /** Frames read of each input at most: the header checks matter, not the length. */
    static constexpr juce::int64 maxFramesRead = 1 << 16;

    AudioFileFuzzHarness()
        : folder (juce::File::createTempFile ("velquist-audio-fuzz"))
    {
        folder.createDirectory();
    }

    ~AudioFileFuzzHarness() { folder.deleteRecursively(); }

    /** Returns what went wrong, empty if nothing. */
    juce::String run (const void* data, size_t size)
    {
        const bool aiff = size >= 4 && std::memcmp (data, "FORM", 4) == 0;
        const auto file = folder.getChildFile (aiff ? "input.aiff" : "input.wav");
        juce::FileOutputStream out (file);
        if (!out.openedOk())
            return "cannot write the scratch file";
        out.setPosition (0);
        out.truncate();
        out.write (data, size);
        out.flush();

        juce::String error;
        juce::StringArray warnings;
        const auto reader = openAudioFile (file, error, &warnings);
        if (reader == nullptr)
            return error.isEmpty() ? juce::String ("refused without a reason") : juce::String();
        if (error.isNotEmpty())
            return "opened, yet with an error: " + error;

        if (reader->numChannels < 1 || reader->numChannels > 2 || !isServedSampleRate (reader->sampleRate) ||
            reader->lengthInSamples <= 0)
            return "opened a file the renderer cannot take: " + juce::String (reader->numChannels) +
                   " channels at " + juce::String (reader->sampleRate) + " Hz, " +
                   juce::String (reader->lengthInSamples) + " frames";
        const auto present = framesPresentInFile (file, *reader);
        if (present >= 0 && reader->lengthInSamples > present)
            return "would read " + juce::String (reader->lengthInSamples) + " frames of " +
                   juce::String (present);

        juce::AudioBuffer<float> piece ((int) reader->numChannels, 4096);
        const auto length = juce::jmin (maxFramesRead, reader->lengthInSamples);
        for (juce::int64 position = 0; position < length; position += piece.getNumSamples())
            reader->read (&piece, 0,
                          (int) juce::jmin ((juce::int64) piece.getNumSamples(), length - position), position,
                          true, true);
        return {};
    }

private:
    juce::File folder;
};

} // namespace velquist::fuzz
