#include "WavFileWriter.h"

#include <array>
#include <cstring>

namespace velquist
{

namespace
{
// The framework's writer pads its plain header with a JUNK chunk, so that the header keeps its
// size whatever it becomes: RIFF (12 bytes), JUNK (8 + 52), "fmt " (8 + 16), then "data".
constexpr int paddedHeaderStart = 12;
constexpr int paddedHeaderLength = 84;
constexpr juce::uint64 largestPlainDataBytes = 0xffffffffu;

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
    if (frames * (juce::uint64) bytesPerFrame > largestPlainDataBytes)
        return true; // RF64: the framework's header is extensible already

    juce::FileOutputStream stream (temporary->getFile());
    if (!stream.openedOk())
        return false;
    {
        juce::FileInputStream in (temporary->getFile());
        char layout[paddedHeaderStart + paddedHeaderLength + 4];
        if (in.read (layout, (int) sizeof (layout)) != (int) sizeof (layout) ||
            std::memcmp (layout + paddedHeaderStart, "JUNK", 4) != 0 ||
            std::memcmp (layout + paddedHeaderStart + 60, "fmt ", 4) != 0 ||
            std::memcmp (layout + paddedHeaderStart + paddedHeaderLength, "data", 4) != 0)
            return true; // not the layout this rewrite knows: leave it as written
    }

    // Float: the plain IEEE float tag with an empty extension and a fact chunk, as sox and
    // libsndfile write and expect it (sox warns about an extensible float header). 24 bits:
    // the extensible format, as a depth above 16 bits should be.
    const bool isFloat = bitDepth == 32;
    std::array<char, paddedHeaderLength> header{};
    char* p = header.data();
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
    char* fact = p + 8 + formatLength;
    std::memcpy (fact, "fact", 4);
    putInt (fact + 4, 4);
    putInt (fact + 8, (juce::uint32) frames);
    char* junk = fact + 12;
    std::memcpy (junk, "JUNK", 4);
    putInt (junk + 4, (juce::uint32) (p + paddedHeaderLength - junk - 8));

    if (!stream.setPosition (paddedHeaderStart) || !stream.write (header.data(), header.size()))
        return false;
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
