#pragma once

// Running the velquist-render executable from a test, in a scratch folder of its own.

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "AudioFiles.h"
#include "VoiceSynth.h"

#include <string>
#include <utility>
#include <vector>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
#define VELQUIST_TEST_POSIX_PROCESS 1
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#else
#define VELQUIST_TEST_POSIX_PROCESS 0
#endif

namespace velquist::test
{

struct RendererRun
{
    int exitCode = -1; ///< the program's exit code; 128 + the signal when a signal ended it
    int signal = 0;    ///< the signal that ended the program, or 0
    bool timedOut = false;
    bool started = false;
    juce::int64 peakMemoryKb = 0; ///< the program's peak resident memory, where the system tells
    juce::String text;            ///< the stream asked for

    /** For failure messages: how the program ended. */
    juce::String ending() const
    {
        if (!started)
            return "did not start";
        if (timedOut)
            return "did not finish in time";
        if (signal != 0)
            return "killed by signal " + juce::String (signal);
        return "exit code " + juce::String (exitCode);
    }
};

/** A program running with one or both of its output streams in a pipe. juce::ChildProcess
    reports a program killed by a signal as exit code 0, so on POSIX systems the program is
    started and waited for directly, and a signal counts as a failure. */
class RunningProgram
{
public:
    RunningProgram() = default;
    RunningProgram (const RunningProgram&) = delete;
    RunningProgram& operator= (const RunningProgram&) = delete;

    ~RunningProgram()
    {
        if (isStarted())
            finish (0);
    }

    /** streams: juce::ChildProcess::wantStdErr or wantStdOut (or both, merged). */
    bool start (const juce::StringArray& command, int streams)
    {
#if VELQUIST_TEST_POSIX_PROCESS
        int pipeEnds[2];
        if (::pipe (pipeEnds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        for (const auto& [flag, target] :
             { std::pair{ (int) juce::ChildProcess::wantStdOut, STDOUT_FILENO },
               std::pair{ (int) juce::ChildProcess::wantStdErr, STDERR_FILENO } })
        {
            if ((streams & flag) != 0)
                posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], target);
            else
                posix_spawn_file_actions_addopen (&actions, target, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);
        posix_spawn_file_actions_addclose (&actions, pipeEnds[1]);

        std::vector<std::string> texts;
        for (const auto& argument : command)
            texts.push_back (argument.toStdString());
        std::vector<char*> argv;
        for (auto& text : texts)
            argv.push_back (text.data());
        argv.push_back (nullptr);
        const int failed = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (pipeEnds[1]);
        if (failed != 0)
        {
            ::close (pipeEnds[0]);
            pid = 0;
            return false;
        }
        readEnd = pipeEnds[0];
        return true;
#else
        // Under Wine, now and then, a process fails to start while the machine is busy (one case
        // of a renderer test once did): a start that fails is tried again before giving up.
        for (int attempt = 0; attempt < startAttempts && !started; ++attempt)
        {
            if (attempt > 0)
                juce::Thread::sleep (200);
            started = process.start (command, streams);
        }
        return started;
#endif
    }

    /** Waits up to timeoutMs for a file whose name contains part to appear in folder. */
    static bool waitForFile (const juce::File& folder, const juce::String& part, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 10)
        {
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
                if (file.getFileName().contains (part))
                    return true;
            juce::Thread::sleep (10);
        }
        return false;
    }

    /** Sends a signal (POSIX only; elsewhere ends the program). */
    void sendSignal ([[maybe_unused]] int signalNumber)
    {
#if VELQUIST_TEST_POSIX_PROCESS
        if (pid > 0)
            ::kill (pid, signalNumber);
#else
        process.kill();
#endif
    }

    /** Collects the output until the program ends, or kills it after timeoutMs. */
    RendererRun finish (int timeoutMs = 120000)
    {
        RendererRun run;
#if VELQUIST_TEST_POSIX_PROCESS
        if (pid <= 0)
            return run;
        run.started = true;
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        juce::MemoryOutputStream collected;
        for (;;)
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline)
            {
                ::kill (pid, SIGKILL);
                run.timedOut = true;
                break;
            }
            pollfd entry{ readEnd, POLLIN, 0 };
            if (::poll (&entry, 1, (int) (deadline - now)) <= 0)
                continue;
            char chunk[4096];
            const auto got = ::read (readEnd, chunk, sizeof (chunk));
            if (got <= 0)
                break;
            collected.write (chunk, (size_t) got);
        }
        ::close (readEnd);
        int status = 0;
        rusage usage{};
        while (::wait4 (pid, &status, 0, &usage) < 0 && errno == EINTR)
        {
        }
#if JUCE_MAC
        run.peakMemoryKb = (juce::int64) usage.ru_maxrss / 1024; // bytes there
#else
        run.peakMemoryKb = (juce::int64) usage.ru_maxrss;
#endif
        pid = 0;
        if (WIFEXITED (status))
            run.exitCode = WEXITSTATUS (status);
        else if (WIFSIGNALED (status))
        {
            run.signal = WTERMSIG (status);
            run.exitCode = 128 + run.signal;
        }
        run.text = collected.toString();
#else
        if (!started)
            return run;
        run.started = true;
        started = false;
        run.text = process.readAllProcessOutput();
        run.timedOut = !process.waitForProcessToFinish (timeoutMs);
        if (run.timedOut)
            process.kill();
        // Under Wine the last output of a program that has just ended can reach the pipe a
        // moment after the program is gone, when the reading above has already stopped.
        for (int i = 0; i < 10 && !run.timedOut; ++i)
        {
            juce::Thread::sleep (10);
            run.text += process.readAllProcessOutput();
        }
        run.exitCode = (int) process.getExitCode();
#endif
        return run;
    }

private:
#if VELQUIST_TEST_POSIX_PROCESS
    bool isStarted() const
    {
        return pid > 0;
    }
    pid_t pid = 0;
    int readEnd = -1;
#else
    bool isStarted() const
    {
        return started;
    }
    static constexpr int startAttempts = 3;
    juce::ChildProcess process;
    bool started = false;
#endif
};

/** Runs a program to its end; see RunningProgram. */
inline RendererRun runProgram (const juce::StringArray& command, int streams = juce::ChildProcess::wantStdErr,
                               int timeoutMs = 120000)
{
    RunningProgram program;
    if (!program.start (command, streams))
        return {};
    return program.finish (timeoutMs);
}

/** Runs the renderer; streams is juce::ChildProcess::wantStdErr or wantStdOut (or both, merged). */
inline RendererRun runRenderer (const juce::StringArray& arguments,
                                int streams = juce::ChildProcess::wantStdErr, int timeoutMs = 120000)
{
    juce::StringArray command{ VELQUIST_RENDER_EXE };
    command.addArray (arguments);
    return runProgram (command, streams, timeoutMs);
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
