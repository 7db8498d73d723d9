#include "WavFileWriter.h"

#include <array>
#include <cstring>

namespace velquist
{

namespace
{
// Where the framework's writer puts the "data" chunk, in its plain and in its RF64 header.
constexpr int dataChunkOffset = 96;

void putShort (char* where, int value)
{
    where[0] = (char) (value & 0xff);
    where[1] = (char) ((value >> 8) & 0xff);
}

void putInt (char* where, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        where[i] = (char) ((value >> (8 * i)) & 0xffu);
}
} // namespace

WavFileWriter::WavFileWriter (const juce::File& file, double rate, int channels, int bits)
    : target (file)
    , sampleRate (rate)
    , numChannels (channels)
    , bitDepth (bits)
{
}

WavFileWriter::~WavFileWriter() = default;

juce::String WavFileWriter::open()
{
    const auto name = target.getFullPathName();
    if (!target.getParentDirectory().isDirectory())
        return error = "cannot write " + name + ": the folder does not exist";
    if (target.isDirectory())
        return error = "cannot write " + name + ": it is a folder";

    temporary = std::make_unique<juce::TemporaryFile> (target);
    auto stream = std::make_unique<juce::FileOutputStream> (temporary->getFile());
    if (!stream->openedOk())
        return error = "cannot write " + name + ": " + stream->getStatus().getErrorMessage();

    juce::WavAudioFormat wav;
    writer.reset (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitDepth, {}, 0));
    if (writer == nullptr)
        return error = "cannot write " + name + ": unsupported WAV format";
    stream.release(); // the writer owns the stream now
    return {};
}

bool WavFileWriter::write (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    if (writer == nullptr || error.isNotEmpty())
        return false;
    // One write call of a whole take could pass what the system writes at once (2 GiB on
    // Linux), which the stream takes for a failure.
    for (int done = 0; done < numSamples; done += maxFramesPerWrite)
    {
        const int count = juce::jmin (maxFramesPerWrite, numSamples - done);
        if (!writer->writeFromAudioSampleBuffer (buffer, start + done, count))
        {
            error = "cannot write " + target.getFullPathName() + ": the disk refused the data";
            return false;
        }
        frames += (juce::uint64) count;
    }
    return true;
}

bool WavFileWriter::rewriteHeader()
{
    const int bytesPerFrame = numChannels * bitDepth / 8;
    char layout[dataChunkOffset + 4];
    {
        juce::FileInputStream in (temporary->getFile());
        if (in.read (layout, (int) sizeof (layout)) != (int) sizeof (layout))
            return false;
    }
    // The framework's writer keeps its header one size whatever it becomes: RIFF, a JUNK chunk
    // that holds the place of ds64 and of the longer format, "fmt " (16 bytes), then "data";
    // or past 4 GiB RF64, ds64, the extensible "fmt " (40 bytes), then "data". Only the region
    // from the format on is rewritten, so the data stays where it is.
    const bool isRf64 = std::memcmp (layout, "RF64", 4) == 0;
    const int regionStart = isRf64 ? 48 : 12;
    const bool known = std::memcmp (layout + dataChunkOffset, "data", 4) == 0 &&
                       (isRf64 ? std::memcmp (layout + 12, "ds64", 4) == 0 && std::memcmp (layout + 48, "fmt ", 4) == 0
                               : std::memcmp (layout, "RIFF", 4) == 0 && std::memcmp (layout + 12, "JUNK", 4) == 0 &&
                                     std::memcmp (layout + 72, "fmt ", 4) == 0);
    if (!known)
        return true; // not a layout this rewrite knows: leave it as written

    // Float: the plain IEEE float tag with an empty extension and a fact chunk, as sox and
    // libsndfile write and expect it (sox warns about an extensible float header). 24 bits:
    // the extensible format, as a depth above 16 bits should be.
    const bool isFloat = bitDepth == 32;
    std::array<char, dataChunkOffset> header{};
    char* p = header.data() + regionStart;
    char* const regionEnd = header.data() + dataChunkOffset;
    const int formatLength = isFloat ? 18 : 40;
    std::memcpy (p, "fmt ", 4);
    putInt (p + 4, (juce::uint32) formatLength);
    putShort (p + 8, isFloat ? 0x0003 : 0xfffe); // WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_EXTENSIBLE
    putShort (p + 10, numChannels);
    putInt (p + 12, (juce::uint32) sampleRate);
    putInt (p + 16, (juce::uint32) (bytesPerFrame * sampleRate));
    putShort (p + 20, bytesPerFrame);
    putShort (p + 22, bitDepth);
    putShort (p + 24, isFloat ? 0 : 22); // size of the extension
    if (!isFloat)
    {
        putShort (p + 26, bitDepth);
        putInt (p + 28, numChannels == 1 ? 0x4u : 0x3u); // front centre, or front left and right
        // The PCM sub-format GUID.
        const unsigned char guid[] = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        std::memcpy (p + 32, guid, sizeof (guid));
    }
    p += 8 + formatLength;
    // RF64 gives the count in ds64, and libsndfile takes a fact chunk there for an unknown one.
    if (!isRf64)
    {
        std::memcpy (p, "fact", 4);
        putInt (p + 4, 4);
        putInt (p + 8, (juce::uint32) frames);
        p += 12;
    }
    if (p < regionEnd)
    {
        std::memcpy (p, "JUNK", 4);
        putInt (p + 4, (juce::uint32) (regionEnd - p - 8));
    }

    juce::FileOutputStream stream (temporary->getFile());
    if (!stream.openedOk() || !stream.setPosition (regionStart) ||
        !stream.write (header.data() + regionStart, (size_t) (dataChunkOffset - regionStart)))
        return false;
    if (isRf64)
    {
        // ds64's sample count, which the framework leaves at 0.
        char count[8];
        for (int i = 0; i < 8; ++i)
            count[i] = (char) ((frames >> (8 * i)) & 0xffu);
        if (!stream.setPosition (36) || !stream.write (count, sizeof (count)))
            return false;
    }
    stream.flush();
    return !stream.getStatus().failed();
}

juce::String WavFileWriter::commit()
{
    if (writer == nullptr)
        return error.isNotEmpty() ? error : juce::String ("cannot write " + target.getFullPathName());
    if (error.isNotEmpty())
        return error;
    const bool flushed = writer->flush();
    writer.reset(); // completes the header and closes the file
    if (!flushed || !rewriteHeader())
        return error = "cannot write " + target.getFullPathName() + ": the disk refused the data";
    if (!temporary->overwriteTargetFileWithTemporary())
        return error = "cannot write " + target.getFullPathName() + ": it could not be replaced";
    return {};
}

} // namespace velquist
