#include "AudioFiles.h"

namespace velquist
{

std::optional<LoadedAudio> readAudioFile (const juce::File& file, juce::String& error)
{
    if (!file.existsAsFile())
    {
        error = "cannot read " + file.getFullPathName() + ": no such file";
        return std::nullopt;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = "cannot read " + file.getFullPathName() + ": not a WAV, AIFF, FLAC or Ogg Vorbis file";
        return std::nullopt;
    }
    if (reader->numChannels < 1 || reader->numChannels > 2)
    {
        error = "cannot render " + file.getFullPathName() + ": it has " + juce::String (reader->numChannels) +
                " channels, and only mono and stereo are supported";
        return std::nullopt;
    }
    if (!(reader->sampleRate > 0.0) || reader->lengthInSamples > std::numeric_limits<int>::max())
    {
        error = "cannot render " + file.getFullPathName() + ": unsupported sample rate or length";
        return std::nullopt;
    }

    LoadedAudio audio;
    audio.sampleRate = reader->sampleRate;
    audio.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (!reader->read (&audio.buffer, 0, (int) reader->lengthInSamples, 0, true, true))
    {
        error = "cannot read " + file.getFullPathName() + ": the audio data is damaged";
        return std::nullopt;
    }
    return audio;
}

juce::String writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                           int bitDepth)
{
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory())
        return "cannot write " + file.getFullPathName() + ": the folder does not exist";
    if (file.isDirectory())
        return "cannot write " + file.getFullPathName() + ": it is a folder";

    juce::TemporaryFile temporary (file);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (!stream->openedOk())
            return "cannot write " + file.getFullPathName() + ": " + stream->getStatus().getErrorMessage();

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bitDepth, {}, 0));
        if (writer == nullptr)
            return "cannot write " + file.getFullPathName() + ": unsupported WAV format";
        stream.release(); // the writer owns the stream now

        if (!writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()) || !writer->flush())
            return "cannot write " + file.getFullPathName() + ": the disk refused the data";
    }

    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot write " + file.getFullPathName() + ": it could not be replaced";
    return {};
}

} // namespace velquist
