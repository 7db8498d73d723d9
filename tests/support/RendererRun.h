#pragma once

// Running the velquist-render executable from a test, in a scratch folder of its own.

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "AudioFiles.h"
#include "VoiceSynth.h"

namespace velquist::test
{

struct RendererRun
{
    int exitCode = -1;
    juce::String text; ///< the stream asked for
};

/** Runs the renderer; streams is juce::ChildProcess::wantStdErr or wantStdOut (or both, merged). */
inline RendererRun runRenderer (const juce::StringArray& arguments,
                                int streams = juce::ChildProcess::wantStdErr)
{
    juce::StringArray command{ VELQUIST_RENDER_EXE };
    command.addArray (arguments);
    juce::ChildProcess process;
    RendererRun run;
    if (!process.start (command, streams))
        return run;
    run.text = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    run.exitCode = (int) process.getExitCode();
    return run;
}

/** A temporary folder that goes away with the test. */
class ScratchFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A random name: tests run in parallel processes, which could all take the same next
        // free numbered name.
        folder = juce::File::createTempFile ("velquist-render-test");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::String path (const juce::String& name) const
    {
        return folder.getChildFile (name).getFullPathName();
    }

    /** seconds of a steady synthetic vowel, after leadSilence seconds of silence, as a mono file. */
    juce::File writeVowel (const juce::String& name, double hz, double seconds, double rate = 48000.0,
                           double leadSilence = 0.0, VoiceSynth::Vowel vowel = VoiceSynth::Vowel::A)
    {
        const int silent = (int) (leadSilence * rate);
        const int sung = (int) (seconds * rate);
        VoiceSynth synth (rate, 3);
        const auto voice = synth.render (std::vector<float> ((size_t) sung, (float) hz),
                                         std::vector<float> ((size_t) sung, 0.3f), vowel);
        juce::AudioBuffer<float> buffer (1, silent + sung);
        buffer.clear();
        buffer.copyFrom (0, silent, voice.data(), sung);
        const auto file = folder.getChildFile (name);
        EXPECT_EQ (writeWavFile (file, buffer, rate, 24), "");
        return file;
    }

    juce::File folder;
};

/** Every effect of the chain off and the correction exact, as --set arguments. */
inline juce::StringArray exactDryArguments()
{
    juce::StringArray arguments;
    for (const char* setting : { "retuneSpeed=0", "amount=100", "humanize=0", "deEsser=0", "compress=0",
                                 "tone=0", "character=Clean", "doubler=0", "delay=0", "reverb=0" })
        arguments.addArray ({ "--set", setting });
    return arguments;
}

inline std::optional<juce::AudioBuffer<float>> readAudio (const juce::File& file, double* rate = nullptr)
{
    juce::String error;
    auto audio = readAudioFile (file, error);
    if (!audio)
        return std::nullopt;
    if (rate != nullptr)
        *rate = audio->sampleRate;
    return std::move (audio->buffer);
}

} // namespace velquist::test
