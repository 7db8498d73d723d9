// velquist-jack-play-record: plays a file into a JACK client and records what comes back, for
// the stand-alone app's test over JACK.

#include "ToolSupport.h"
#include "support/WavFiles.h"

#include <jack/jack.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

namespace
{

constexpr const char* usage =
    "usage: velquist-jack-play-record INPUT.wav OUTPUT.wav CLIENT [TAIL_SECONDS]\n"
    "           plays INPUT into CLIENT:in_1 and in_2 and records CLIENT:out_1 and out_2\n";

using velquist::hosting::fail;

using velquist::test::readWav;
using velquist::test::writeWav;

// Uses two JACK clients, one with output ports and one with input ports, whose callbacks share
// startFrame as their time origin. A recorded sample's index is thus its distance in frames from
// the first played sample. Call open(), connectTo() and run() in that order, and read the
// recording after run() returns true.
class PlayerAndRecorder
{
public:
    // The input is kept by reference and read from the audio callback, so it must outlive this
    // object.
    PlayerAndRecorder (const juce::AudioBuffer<float>& inputToPlay, int samplesToRecord)
        : input (inputToPlay)
        , recording (2, samplesToRecord)
    {
        // Positions that no callback writes stay silent.
        recording.clear();
    }

    ~PlayerAndRecorder()
    {
        // Either pointer may still be null if open() failed early. Closing the clients here ends
        // the callbacks before the buffers and atomics they use are destroyed.
        for (auto* client : { player, recorder })
            if (client != nullptr)
            {
                jack_deactivate (client);
                jack_client_close (client);
            }
    }

    juce::String open()
    {
        // The millisecond counter keeps the client names of separate runs apart. JackNoStartServer
        // makes opening fail when no server is running, instead of launching one.
        const auto suffix = juce::String (juce::Time::getMillisecondCounter());
        player = jack_client_open (("velquist-probe-play-" + suffix).toRawUTF8(), JackNoStartServer, nullptr);
        recorder =
            jack_client_open (("velquist-probe-rec-" + suffix).toRawUTF8(), JackNoStartServer, nullptr);
        if (player == nullptr || recorder == nullptr)
            return "cannot connect to the JACK server";

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto name = juce::String (channel + 1);
            outputs[channel] = jack_port_register (player, ("out_" + name).toRawUTF8(),
                                                   JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            inputs[channel] = jack_port_register (recorder, ("in_" + name).toRawUTF8(),
                                                  JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (outputs[channel] == nullptr || inputs[channel] == nullptr)
                return "cannot register the probe's ports";
        }

        // Callbacks are set before activation, because JACK does not accept them on an active
        // client. The ports already exist by then, so the callbacks can use them without a null
        // check.
        jack_set_process_callback (player, playCallback, this);
        jack_set_process_callback (recorder, recordCallback, this);
        if (jack_activate (player) != 0 || jack_activate (recorder) != 0)
            return "cannot activate the probe's clients";
        return {};
    }

    double getSampleRate() const { return (double) jack_get_sample_rate (player); }

    // JACK connects ports only for active clients, so open() must have succeeded. Connections run
    // from source to destination: our outputs to the client's inputs, then its outputs to our
    // inputs.
    juce::String connectTo (const juce::String& client)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto name = juce::String (channel + 1);
            const auto target = client + ":in_" + name;
            const auto source = client + ":out_" + name;
            if (!waitForPort (target) || !waitForPort (source))
                return "no ports " + target + " and " + source;
            if (jack_connect (player, jack_port_name (outputs[channel]), target.toRawUTF8()) != 0 ||
                jack_connect (recorder, source.toRawUTF8(), jack_port_name (inputs[channel])) != 0)
                return "cannot connect to " + client;
        }
        return {};
    }

    /** Starts at the next cycle and returns once everything is recorded, or false on timeout. */
    bool run (double timeoutSeconds)
    {
        // This thread only raises the flag. The play callback picks the actual start frame, which
        // puts the first sample at the start of a cycle.
        startRequested = true;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
        while (!finished.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        return finished.load();
    }

    const juce::AudioBuffer<float>& getRecording() const { return recording; }
    jack_nframes_t getStartFrame() const { return (jack_nframes_t) startFrame.load(); }

private:
    bool waitForPort (const juce::String& name) const
    {
        // Up to 200 tries 50 ms apart give a client that is still starting about 10 seconds to
        // register each port.
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            if (jack_port_by_name (player, name.toRawUTF8()) != nullptr)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        return false;
    }

    // Called by JACK for each cycle of the player. The first cycle that sees the request stores
    // its start time, and later cycles leave it alone.
    static int playCallback (jack_nframes_t numFrames, void* self)
    {
        auto& probe = *static_cast<PlayerAndRecorder*> (self);
        const auto cycleStart = (int64_t) jack_last_frame_time (probe.player);
        if (probe.startFrame.load() < 0 && probe.startRequested.load())
            probe.startFrame.store (cycleStart);
        const auto start = probe.startFrame.load();

        for (int channel = 0; channel < 2; ++channel)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (probe.outputs[channel], numFrames));
            for (jack_nframes_t i = 0; i < numFrames; ++i)
            {
                // With start 48000 and a cycle at 48256, frame 10 plays input sample 266. Before
                // the start the index is -1, which plays silence, as does any index past the
                // input's end.
                const auto index = start < 0 ? -1 : cycleStart + (int64_t) i - start;
                const bool playing = index >= 0 && index < probe.input.getNumSamples();
                // The voice is mono: both inputs get it.
                out[i] = playing ? probe.input.getSample (0, (int) index) : 0.0f;
            }
        }
        return 0;
    }

    // Does nothing until the player has set the start frame, and nothing again after the recording
    // is full.
    static int recordCallback (jack_nframes_t numFrames, void* self)
    {
        auto& probe = *static_cast<PlayerAndRecorder*> (self);
        const auto start = probe.startFrame.load();
        if (start < 0 || probe.finished.load())
            return 0;

        const auto cycleStart = (int64_t) jack_last_frame_time (probe.recorder);
        const auto length = (int64_t) probe.recording.getNumSamples();
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* in =
                static_cast<const float*> (jack_port_get_buffer (probe.inputs[channel], numFrames));
            for (jack_nframes_t i = 0; i < numFrames; ++i)
            {
                // The position comes from JACK's frame time and not from a running counter, so a
                // skipped cycle leaves a gap but does not shift later samples.
                const auto index = cycleStart + (int64_t) i - start;
                if (index >= 0 && index < length)
                    probe.recording.setSample (channel, (int) index, in[i]);
            }
        }
        // For 1000 samples and cycles of 256, the cycle from 768 to 1024 is the last. The flag is
        // set after the samples are written, so a thread that sees it can read the whole
        // recording.
        if (cycleStart + (int64_t) numFrames - start >= length)
            probe.finished.store (true);
        return 0;
    }

    const juce::AudioBuffer<float>& input;
    juce::AudioBuffer<float> recording;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* outputs[2] = {};
    jack_port_t* inputs[2] = {};
    std::atomic<bool> startRequested{ false };
    // Signed and wider than JACK's 32-bit frame count, so that -1 can mean not started without
    // clashing with a real frame.
    std::atomic<int64_t> startFrame{ -1 };
    std::atomic<bool> finished{ false };
};

int playRecord (const juce::StringArray& args)
{
    if (args.size() < 3)
        return fail (usage);
    double inputRate = 0.0;
    const auto input = readWav (juce::File (args[0]), inputRate);
    if (input.getNumSamples() == 0)
        return fail ("cannot read " + args[0]);
    const auto tailSeconds = args.size() > 3 ? args[3].getDoubleValue() : 1.0;

    // The tail leaves room for the client's delay: 2 seconds of input at 48000 Hz with the default
    // tail make 144000 samples.
    PlayerAndRecorder probe (input, input.getNumSamples() + (int) (tailSeconds * inputRate));
    if (auto error = probe.open(); error.isNotEmpty())
        return fail (error);
    // Samples pass one to one with no resampling, so differing rates would change speed and pitch.
    if (probe.getSampleRate() != inputRate)
        return fail ("the JACK server runs at " + juce::String (probe.getSampleRate()) +
                     " Hz, the input is at " + juce::String (inputRate) + " Hz");
    if (auto error = probe.connectTo (args[2]); error.isNotEmpty())
        return fail (error);

    // Let the connections settle for a few cycles before the first sample.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    // The time limit grows with the recording: 3 seconds of audio allow 3 * 4 + 20 = 32 seconds.
    const auto seconds = probe.getRecording().getNumSamples() / inputRate;
    if (!probe.run (seconds * 4.0 + 20.0))
        return fail ("the recording did not finish: is the JACK server running?");

    if (!writeWav (juce::File (args[1]), probe.getRecording(), inputRate))
        return fail ("cannot write " + args[1]);
    std::cout << "recorded " << probe.getRecording().getNumSamples() << " samples from " << args[2]
              << ", playback from JACK frame " << probe.getStartFrame() << std::endl;
    return 0;
}

} // namespace

int main (int argc, char* argv[])
{
    const auto args = velquist::hosting::argumentsOf (argc, argv);
    return playRecord (args);
}
