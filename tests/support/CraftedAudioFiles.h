#pragma once

// WAV and AIFF files byte by byte, with headers that say what a crashed recorder, a pipe or a
// hostile file says: for the renderer's tests and the audio-file fuzz target's seeds.

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

namespace velquist::test
{

/** frames of a 220 Hz tone as 16-bit samples. */
inline std::vector<juce::int16> toneSamples (int frames, double rate, int channels = 1)
{
    std::vector<juce::int16> samples;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back ((juce::int16) std::lround (
                8000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate)));
    return samples;
}

/** A 16-bit PCM WAV whose data chunk claims claimedBytes (negative: the true size). */
inline juce::MemoryBlock craftedWav (const std::vector<juce::int16>& samples, juce::uint32 rate,
                                     int channels = 1, juce::int64 claimedBytes = -1)
{
    const auto dataBytes = (juce::uint32) (samples.size() * 2);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * (juce::uint32) channels * 2));
    out.writeShort ((short) (channels * 2));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) (claimedBytes < 0 ? dataBytes : (juce::uint32) claimedBytes));
    for (const auto sample : samples)
        out.writeShort (sample);
    return out.getMemoryBlock();
}

/** A 16-bit AIFF whose COMM chunk claims claimedFrames (negative: the true count). */
inline juce::MemoryBlock craftedAiff (const std::vector<juce::int16>& samples, int channels = 1,
                                      juce::int64 claimedFrames = -1)
{
    const auto frames = (juce::uint32) (samples.size() / (size_t) channels);
    const auto dataBytes = (juce::uint32) (samples.size() * 2);
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian ((int) (4 + 26 + 16 + dataBytes));
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian ((int) (claimedFrames < 0 ? frames : (juce::uint32) claimedFrames));
    out.writeShortBigEndian (16);
    // 48000 as an 80-bit extended float.
    const unsigned char rate[] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
    out.write (rate, sizeof (rate));
    out.write ("SSND", 4);
    out.writeIntBigEndian ((int) (8 + dataBytes));
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    for (const auto sample : samples)
        out.writeShortBigEndian (sample);
    return out.getMemoryBlock();
}

/** An RF64 file of 16-bit mono samples whose ds64 chunk claims claimedBytes of data. */
inline juce::MemoryBlock craftedRf64 (const std::vector<juce::int16>& samples, juce::int64 claimedBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVEds64", 8);
    out.writeInt (28);
    out.writeInt64 (claimedBytes + 36 + 36);
    out.writeInt64 (claimedBytes);
    out.writeInt64 (claimedBytes / 2);
    out.writeInt (0);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (48000);
    out.writeInt (96000);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (-1);
    for (const auto sample : samples)
        out.writeShort (sample);
    return out.getMemoryBlock();
}

/** bytes with one more chunk appended, whose size field says claimedBytes. */
inline juce::MemoryBlock withChunk (juce::MemoryBlock bytes, const char* id, juce::uint32 claimedBytes,
                                    const juce::MemoryBlock& body = {})
{
    juce::MemoryOutputStream out (bytes, true);
    out.write (id, 4);
    out.writeInt ((int) claimedBytes);
    out << body;
    out.flush();
    return bytes;
}

struct CraftedFile
{
    juce::String name;
    juce::MemoryBlock bytes;
};

/** Files with headers that lie, as the renderer meets them. */
inline std::vector<CraftedFile> hostileAudioFiles()
{
    const auto tone = toneSamples (1000, 48000.0);
    const auto quarterSecond = toneSamples (12000, 48000.0);
    return {
        { "claims-4-gib.wav", craftedWav (tone, 48000, 1, 0xffffffffLL) },
        { "claims-2-gib.wav", craftedWav (tone, 48000, 1, 0x7ffffff0LL) },
        { "claims-1-gib.wav", craftedWav (tone, 48000, 1, 0x40000000LL) },
        { "claims-nothing.wav", craftedWav (quarterSecond, 48000, 1, 0) },
        { "header-only.wav", craftedWav ({}, 48000) },
        { "odd-length.wav", craftedWav (tone, 48000, 1, 1999) },
        { "rate-1.wav", craftedWav (toneSamples (4, 1.0), 1) },
        { "rate-4000.wav", craftedWav (toneSamples (8000, 4000.0), 4000) },
        { "rate-1300000.wav", craftedWav (toneSamples (2000, 1.3e6), 1300000) },
        { "rate-max.wav", craftedWav (toneSamples (100, 48000.0), 0x7fffffffu) },
        { "stereo-claims-more.wav", craftedWav (toneSamples (500, 48000.0, 2), 48000, 2, 0x10000000LL) },
        { "rf64-claims-an-exabyte.wav", craftedRf64 (tone, (juce::int64) 1 << 60) },
        { "cue-claims-2-gib.wav", withChunk (craftedWav (tone, 48000), "cue ", 0x7fff0000u) },
        { "second-fmt-claims-19714-channels.wav",
          withChunk (
              craftedWav (tone, 48000), "fmt ", 16,
              juce::MemoryBlock ("\x01\x00\x02\x4d\x80\xbb\x00\x00\x00\x77\x01\x00\x04\x00\x10\x00", 16)) },
        { "aiff-claims-more.aiff", craftedAiff (tone, 1, 0x7fffffffLL) },
        { "aiff-true.aiff", craftedAiff (tone) },
    };
}

} // namespace velquist::test
