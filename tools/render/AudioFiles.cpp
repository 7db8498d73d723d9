#include "AudioFiles.h"

#include "WavFileWriter.h"
#include "dsp/SampleRates.h"

#include <cmath>
#include <cstring>

namespace velquist
{

namespace
{
juce::String rateText (double rate)
{
    if (rate == std::floor (rate) && std::abs (rate) < 1.0e15)
        return juce::String ((juce::int64) rate) + " Hz";
    return juce::String (rate, 2) + " Hz";
}

/** What a WAV or AIFF header says: where its sample data starts, the bytes it claims for it,
    and its channel count (the largest, where several format chunks disagree; -1 where not
    found). The framework's reader reads every format chunk, wherever it lies. */
struct HeaderFacts
{
    bool chunked = false; ///< a WAV, RF64 or AIFF file, whose chunks were walked
    juce::int64 dataStart = -1;
    juce::int64 claimedBytes = 0;
    int channels = -1;
    juce::String oversizedChunk; ///< a chunk other than the data that claims more than the file holds
};

HeaderFacts readHeaderFacts (juce::InputStream& in)
{
    HeaderFacts facts;
    char magic[4], form[4];
    if (in.read (magic, 4) != 4)
        return facts;
    // RF64 keeps its sizes in a ds64 chunk, which the reader takes them from; only where the
    // data starts matters here.
    const bool riff = std::memcmp (magic, "RIFF", 4) == 0 || std::memcmp (magic, "RF64", 4) == 0;
    const bool aiff = std::memcmp (magic, "FORM", 4) == 0;
    if (!riff && !aiff)
        return facts;
    facts.chunked = true;
    in.skipNextBytes (4);
    if (in.read (form, 4) != 4)
        return facts;

    // Chunks come in any order: the whole list is read, as far as the sizes reach.
    const auto total = in.getTotalLength();
    while (in.getPosition() + 8 <= total)
    {
        char id[4];
        in.read (id, 4);
        const auto size = (juce::int64) (juce::uint32) (riff ? in.readInt() : in.readIntBigEndian());
        const auto body = in.getPosition();
        const bool isData = std::memcmp (id, riff ? "data" : "SSND", 4) == 0;
        if (!isData && body + size > total && facts.oversizedChunk.isEmpty())
            facts.oversizedChunk = juce::String::fromUTF8 (id, 4).trimEnd();
        if (riff && std::memcmp (id, "fmt ", 4) == 0 && size >= 4)
        {
            in.skipNextBytes (2);
            facts.channels = juce::jmax (facts.channels, (int) (juce::uint16) in.readShort());
        }
        else if (aiff && std::memcmp (id, "COMM", 4) == 0 && size >= 2)
            facts.channels = juce::jmax (facts.channels, (int) (juce::uint16) in.readShortBigEndian());
        else if (riff && std::memcmp (id, "data", 4) == 0 && facts.dataStart < 0)
        {
            facts.dataStart = body;
            facts.claimedBytes = size;
        }
        else if (aiff && std::memcmp (id, "SSND", 4) == 0 && facts.dataStart < 0)
        {
            const auto offset = (juce::int64) (juce::uint32) in.readIntBigEndian();
            facts.dataStart = body + 8 + offset;
            facts.claimedBytes = juce::jmax ((juce::int64) 0, size - 8 - offset);
        }
        if (!in.setPosition (body + size + (size & 1)))
            break;
    }
    return facts;
}
} // namespace

juce::int64 framesPresentInFile (const juce::File& file, const juce::AudioFormatReader& reader)
{
    const auto bytesPerFrame = (juce::int64) reader.numChannels * reader.bitsPerSample / 8;
    if (bytesPerFrame <= 0)
        return -1;
    juce::FileInputStream in (file);
    if (!in.openedOk())
        return -1;
    const auto facts = readHeaderFacts (in);
    // Without a data chunk a WAV or AIFF file holds no audio, whatever its header claims.
    if (facts.dataStart < 0)
        return facts.chunked ? 0 : -1;
    return juce::jmax ((juce::int64) 0, in.getTotalLength() - facts.dataStart) / bytesPerFrame;
}

std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file, juce::String& error,
                                                        juce::StringArray* warnings)
{
    const auto name = file.getFullPathName();
    if (!file.existsAsFile())
    {
        error = "cannot read " + name + ": no such file";
        return nullptr;
    }
    if (file.getSize() == 0)
    {
        error = "cannot render " + name + ": the file is empty";
        return nullptr;
    }

    // Channel counts past what the renderer takes are refused before the framework's reader
    // builds a channel layout for them (thousands of channels, in a damaged header).
    // So are chunks that claim more than the file holds: the reader allocates and walks
    // whatever a metadata chunk claims.
    {
        juce::FileInputStream in (file);
        const auto facts = in.openedOk() ? readHeaderFacts (in) : HeaderFacts();
        if (facts.channels == 0 || facts.channels > 2)
        {
            error = "cannot render " + name + ": it has " + juce::String (facts.channels) +
                    " channels, and only mono and stereo are supported";
            return nullptr;
        }
        if (facts.oversizedChunk.isNotEmpty())
        {
            error = "cannot read " + name + ": its header is damaged (the \"" + facts.oversizedChunk +
                    "\" chunk claims more than the file holds)";
            return nullptr;
        }
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = "cannot read " + name + ": not a WAV, AIFF, FLAC or Ogg Vorbis file";
        return nullptr;
    }
    if (reader->numChannels < 1 || reader->numChannels > 2)
    {
        error = "cannot render " + name + ": it has " + juce::String (reader->numChannels) +
                " channels, and only mono and stereo are supported";
        return nullptr;
    }
    if (!isServedSampleRate (reader->sampleRate))
    {
        error = "cannot render " + name + ": its sample rate of " + rateText (reader->sampleRate) +
                " is outside the supported range (above " + rateText (lowestServedSampleRate) + ", up to " +
                rateText (highestServedSampleRate) + ")";
        return nullptr;
    }

    // A header may claim any sample size; the framework's readers take these only.
    const auto bits = reader->bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64)
    {
        error = "cannot render " + name + ": its header gives " + juce::String (bits) +
                " bits per sample, which is none of 8, 16, 24, 32 or 64";
        return nullptr;
    }

    // A recorder that crashed or wrote to a pipe leaves a size it never filled in.
    const auto present = framesPresentInFile (file, *reader);
    if (present >= 0 && present < reader->lengthInSamples)
    {
        if (warnings != nullptr)
            warnings->add (name + ": the header claims " + juce::String (reader->lengthInSamples) +
                           " samples, but the file holds " + juce::String (present) + "; reading those");
        reader->lengthInSamples = present;
    }
    else if (present > 0 && reader->lengthInSamples == 0)
    {
        if (warnings != nullptr)
            warnings->add (name + ": the header claims no audio, but " + juce::String (present) +
                           " samples' worth of data follow it; reading them as audio");
        reader->lengthInSamples = present;
    }
    if (reader->lengthInSamples <= 0)
    {
        error = "cannot render " + name + ": it holds no audio";
        return nullptr;
    }
    return reader;
}

std::optional<LoadedAudio> readAudioFile (const juce::File& file, juce::String& error,
                                          juce::StringArray* warnings)
{
    auto reader = openAudioFile (file, error, warnings);
    if (reader == nullptr)
        return std::nullopt;
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
    {
        error = "cannot read " + file.getFullPathName() + " into memory: it is too long";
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
    WavFileWriter writer (file, sampleRate, buffer.getNumChannels(), bitDepth);
    if (auto error = writer.open(); error.isNotEmpty())
        return error;
    if (!writer.write (buffer, 0, buffer.getNumSamples()))
        return writer.getError();
    return writer.commit();
}

} // namespace velquist
