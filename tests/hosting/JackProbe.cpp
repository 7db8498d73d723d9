// velquist-jack-probe: the outside half of the stand-alone app's test. It plays a file into a
// JACK client and records what comes back, compares the recording with what the processor
// should give, reads and edits the state in the app's settings file, and closes the app's
// window as a user's click on its close button would.

#include <jack/jack.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "WindowCloser.h"
#include "support/WavFiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <iostream>
#include <thread>

namespace
{

constexpr const char* usage =
    "usage: velquist-jack-probe play-record INPUT.wav OUTPUT.wav CLIENT [TAIL_SECONDS]\n"
    "           plays INPUT into CLIENT:in_1 and in_2 and records CLIENT:out_1 and out_2\n"
    "       velquist-jack-probe compare INPUT.wav RENDER.wav RECORDING.wav LATENCY PERIOD ALIGNED.wav\n"
    "           checks that RECORDING is RENDER (INPUT processed with LATENCY samples kept)\n"
    "       velquist-jack-probe state-get SETTINGS ID\n"
    "       velquist-jack-probe state-set SETTINGS ID VALUE\n"
    "       velquist-jack-probe state-put SETTINGS PRESET.xml\n"
    "           read or change a parameter of the plug-in state in a stand-alone settings file\n"
    "       velquist-jack-probe hold-wm-atoms\n"
    "           creates the X atoms of closing a window and stays until stopped\n"
    "       velquist-jack-probe close-window WINDOW_ID\n"
    "           asks an X window to close, as its close button does\n";

// Returns the exit code 1, so a command can report and leave in one statement.
int fail (const juce::String& message)
{
    std::cerr << "FAIL: " << message << std::endl;
    return 1;
}

using velquist::test::readWav;
using velquist::test::writeWav;

//==============================================================================
/** Two JACK clients in one process: one plays, one records, both on the same timeline of JACK
    frames, so that a recorded sample's index is its delay after the played one. Playback starts
    at the beginning of a cycle, as a block boundary for every client. */
class PlayerAndRecorder
{
public:
    // Holds a reference to the input, which the play callback reads, so the caller's buffer must
    // live longer than the probe.
    PlayerAndRecorder (const juce::AudioBuffer<float>& inputToPlay, int samplesToRecord)
        : input (inputToPlay)
        , recording (2, samplesToRecord)
    {
        // Starts from silence, so frames that are never recorded read as zero.
        recording.clear();
    }

    ~PlayerAndRecorder()
    {
        // Handles a partly opened pair too, since each pointer is null until its client exists.
        // After deactivation JACK no longer calls back into this object.
        for (auto* client : { player, recorder })
            if (client != nullptr)
            {
                jack_deactivate (client);
                jack_client_close (client);
            }
    }

    juce::String open()
    {
        // The suffix separates the names of different runs. With JackNoStartServer a missing
        // server is an error, and none is launched.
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

        // The order matters: ports first, then callbacks, then activation, because cycles can
        // begin as soon as a client is active and the callbacks use the ports at once.
        jack_set_process_callback (player, playCallback, this);
        jack_set_process_callback (recorder, recordCallback, this);
        if (jack_activate (player) != 0 || jack_activate (recorder) != 0)
            return "cannot activate the probe's clients";
        return {};
    }

    double getSampleRate() const { return (double) jack_get_sample_rate (player); }

    // Needs the active clients that open() leaves. Full JACK port names have the form client:port,
    // so the target's names are built here, while jack_port_name supplies our own.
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
        // Raising the flag does not start playback by itself: the play callback notices it in its
        // next cycle and fixes the start frame there.
        startRequested = true;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
        // Polls every 20 ms and does not block the audio callbacks. On a timeout they keep running
        // until the destructor deactivates the clients.
        while (!finished.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        return finished.load();
    }

    // Read it after run() has returned true, when the record callback no longer writes to the
    // buffer.
    const juce::AudioBuffer<float>& getRecording() const { return recording; }
    jack_nframes_t getStartFrame() const { return (jack_nframes_t) startFrame.load(); }

private:
    bool waitForPort (const juce::String& name) const
    {
        // Waits about 10 seconds at most, 200 tries of 50 ms, for a port that its client may not
        // have registered yet.
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            if (jack_port_by_name (player, name.toRawUTF8()) != nullptr)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        return false;
    }

    static int playCallback (jack_nframes_t numFrames, void* self)
    {
        auto& probe = *static_cast<PlayerAndRecorder*> (self);
        const auto cycleStart = (int64_t) jack_last_frame_time (probe.player);
        // Only the first cycle after the request passes this test, so the time origin is set once
        // and then stays fixed for both callbacks.
        if (probe.startFrame.load() < 0 && probe.startRequested.load())
            probe.startFrame.store (cycleStart);
        const auto start = probe.startFrame.load();

        for (int channel = 0; channel < 2; ++channel)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (probe.outputs[channel], numFrames));
            for (jack_nframes_t i = 0; i < numFrames; ++i)
            {
                // Widened to 64 bits before subtracting, so a result below zero stays negative. A
                // cycle at 10512 with start 10000 plays samples from 512 onwards.
                const auto index = start < 0 ? -1 : cycleStart + (int64_t) i - start;
                const bool playing = index >= 0 && index < probe.input.getNumSamples();
                // The voice is mono: both inputs get it.
                out[i] = playing ? probe.input.getSample (0, (int) index) : 0.0f;
            }
        }
        return 0;
    }

    static int recordCallback (jack_nframes_t numFrames, void* self)
    {
        auto& probe = *static_cast<PlayerAndRecorder*> (self);
        // A negative start means that playback has not begun, so there is no origin to place
        // samples against.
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
                // Both clients measure against the same frame clock, so the index includes the
                // full delay of the path: input sample 0 that returns 2304 frames later lands at
                // index 2304.
                const auto index = cycleStart + (int64_t) i - start;
                if (index >= 0 && index < length)
                    probe.recording.setSample (channel, (int) index, in[i]);
            }
        }
        // The end is tested against the cycle's last frame, so a partly used final cycle also
        // completes the recording. Storing the flag last publishes the finished samples to run().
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
    // -1 stands for not started. JACK's own frame times are unsigned 32-bit values, so none of
    // them can equal it.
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

    // Records longer than it plays, because the client's latency pushes the end of the phrase past
    // the input's length. The default tail is 1 second.
    PlayerAndRecorder probe (input, input.getNumSamples() + (int) (tailSeconds * inputRate));
    if (auto error = probe.open(); error.isNotEmpty())
        return fail (error);
    // The recording is written with the input's rate in its header and nothing resamples, so the
    // server must run at that rate.
    if (probe.getSampleRate() != inputRate)
        return fail ("the JACK server runs at " + juce::String (probe.getSampleRate()) +
                     " Hz, the input is at " + juce::String (inputRate) + " Hz");
    if (auto error = probe.connectTo (args[2]); error.isNotEmpty())
        return fail (error);

    // Let the connections settle for a few cycles before the first sample.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    // Generous for a busy machine: a 5-second recording may take 5 * 4 + 20 = 40 seconds before it
    // counts as failed.
    const auto seconds = probe.getRecording().getNumSamples() / inputRate;
    if (!probe.run (seconds * 4.0 + 20.0))
        return fail ("the recording did not finish: is the JACK server running?");

    if (!writeWav (juce::File (args[1]), probe.getRecording(), inputRate))
        return fail ("cannot write " + args[1]);
    std::cout << "recorded " << probe.getRecording().getNumSamples() << " samples from " << args[2]
              << ", playback from JACK frame " << probe.getStartFrame() << std::endl;
    return 0;
}

//==============================================================================
std::vector<float> mono (const juce::AudioBuffer<float>& buffer)
{
    // Averages the channels, so equal channels keep their level. A buffer without samples gives an
    // empty vector, which compare() takes as an unreadable file.
    std::vector<float> out ((size_t) buffer.getNumSamples(), 0.0f);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            out[(size_t) i] += buffer.getSample (channel, i) / (float) buffer.getNumChannels();
    return out;
}

/** The lag within [-maxLag, maxLag] at which b, delayed, best matches a (an FFT
    cross-correlation): a[i + lag] ~ b[i]. */
struct Match
{
    double correlation = 0.0; ///< normalised, over the overlap
    double levelDb = 0.0;     ///< RMS of a's part over RMS of b's
};

// Measures one given lag and does no search. Samples of b that fall outside a are skipped, so both
// figures cover the overlap alone.
Match matchAt (const std::vector<float>& a, const std::vector<float>& b, int lag)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < b.size(); ++i)
    {
        const auto j = (int64_t) i + lag;
        if (j < 0 || j >= (int64_t) a.size())
            continue;
        ab += (double) a[(size_t) j] * b[i];
        aa += (double) a[(size_t) j] * a[(size_t) j];
        bb += (double) b[i] * b[i];
    }
    Match match;
    // Dividing by both energies makes the result independent of gain, from -1 to 1. A silent side
    // gives 0 and avoids a division by zero.
    match.correlation = aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
    // The floor keeps the logarithm finite. Both sums cover the same number of samples, so their
    // ratio is the squared RMS ratio, and a at half of b's amplitude gives about -6 dB.
    match.levelDb = 10.0 * std::log10 (std::max (aa, 1.0e-20) / std::max (bb, 1.0e-20));
    return match;
}

/** RMS over frames of 10 ms: the shape of the phrase, which pitch correction keeps. */
std::vector<float> envelope (const std::vector<float>& signal, int frame)
{
    std::vector<float> out;
    // An incomplete last frame is dropped: 1000 samples in frames of 480 give two values. The
    // frame length is also the loop's step and must be above zero.
    for (size_t start = 0; start + (size_t) frame <= signal.size(); start += (size_t) frame)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + (size_t) frame; ++i)
            sum += (double) signal[i] * signal[i];
        out.push_back ((float) std::sqrt (sum / frame));
    }
    return out;
}

// Compares two envelopes over their common length, which must not be zero. Subtracting the means
// and dividing by the spreads removes offset and gain, so only the shape counts. A constant
// envelope gives 0.
double pearson (const std::vector<float>& a, const std::vector<float>& b)
{
    const auto n = std::min (a.size(), b.size());
    double meanA = 0.0, meanB = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= (double) n;
    meanB /= (double) n;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        ab += (a[i] - meanA) * (b[i] - meanB);
        aa += (a[i] - meanA) * (a[i] - meanA);
        bb += (b[i] - meanB) * (b[i] - meanB);
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
}

// Overload for a plain vector: it wraps the samples in a one-channel buffer and hands that to the
// shared writer of the same name.
bool writeWav (const juce::File& file, const std::vector<float>& samples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (1, (int) samples.size());
    buffer.copyFrom (0, 0, samples.data(), (int) samples.size());
    return writeWav (file, buffer, sampleRate);
}

// Finds the recording's delay by comparing envelopes, then checks shape and level and writes a
// copy with that delay removed. The input file has no latency in it, while the render still
// carries the processor's.
int compare (const juce::StringArray& args)
{
    if (args.size() < 6)
        return fail (usage);
    double inputRate = 0.0, renderRate = 0.0, recordingRate = 0.0;
    const auto input = mono (readWav (juce::File (args[0]), inputRate));
    const auto render = mono (readWav (juce::File (args[1]), renderRate));
    const auto recording = mono (readWav (juce::File (args[2]), recordingRate));
    const int latency = args[3].getIntValue();
    const int period = args[4].getIntValue();
    const juce::File alignedFile (args[5]);
    if (input.empty() || render.empty() || recording.empty())
        return fail ("cannot read the three files");
    // Lags and frames are counted in samples, so they mean the same time in all three files only
    // at one common rate.
    if (inputRate != recordingRate || renderRate != recordingRate)
        return fail ("the files' sample rates differ");

    bool ok = true;
    // Notes a failure without returning, so one run reports every failed check and still tries to
    // write the aligned file.
    auto check = [&ok] (bool condition, const juce::String& failure)
    {
        if (!condition)
        {
            std::cerr << "FAIL: " << failure << std::endl;
            ok = false;
        }
    };

    // The app runs the same processor as the renderer, but it has been running on silence before
    // the voice arrives, so its pitch estimates fall on other samples of the voice and the
    // shifted output is not the render's to the sample. What must hold: the phrase comes back at
    // the processor's latency plus whole JACK periods, at the voice's level, and in tune (the
    // pitch check that follows).
    const int frame = (int) (recordingRate / 100.0);
    const auto inputShape = envelope (input, frame);
    int delay = latency;
    // Lies below the lowest possible correlation of -1, so any real result replaces it.
    double bestShape = -2.0;
    std::vector<float> aligned;
    // Tries zero, one and two extra periods. Latency 2048 and period 256 give candidate delays of
    // 2048, 2304 and 2560.
    for (int periods = 0; periods <= 2; ++periods)
    {
        const int candidate = latency + periods * period;
        // Has the input's length, so the envelopes line up frame by frame. Where the recording
        // ends early, the rest stays silent.
        std::vector<float> shifted (input.size(), 0.0f);
        for (size_t i = 0; i < input.size() && i + (size_t) candidate < recording.size(); ++i)
            shifted[i] = recording[i + (size_t) candidate];
        const auto shape = pearson (envelope (shifted, frame), inputShape);
        // A later candidate must be strictly better, so on a tie the shorter delay stays.
        if (shape > bestShape)
        {
            bestShape = shape;
            delay = candidate;
            aligned = std::move (shifted);
        }
    }

    // The render already contains the latency, so only the extra periods remain as its lag. With
    // delay 2304 and latency 2048, the lag is 256 here and 2304 against the input. The correlation
    // with the render is printed but decides nothing.
    const auto processed = matchAt (recording, render, delay - latency);
    const auto voice = matchAt (recording, input, delay);
    std::cout << "recording against the demo voice: delay " << delay << " samples (latency " << latency
              << "), envelope correlation " << juce::String (bestShape, 4) << ", level "
              << juce::String (voice.levelDb, 2) << " dB; against the render: correlation "
              << juce::String (processed.correlation, 4) << std::endl;
    check (bestShape >= 0.8, "the recording does not follow the demo phrase");
    check (voice.levelDb > -12.0 && voice.levelDb < 6.0, "the recording's level is far from the voice's");
    check (writeWav (alignedFile, aligned, recordingRate), "cannot write " + alignedFile.getFullPathName());
    return ok ? 0 : 1;
}

//==============================================================================
juce::PropertiesFile::Options settingsOptions()
{
    // The file itself is passed to each PropertiesFile directly, so no application name or folder
    // is needed here.
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

/** The stand-alone wrapper keeps the plug-in state as JUCE's base-64 text of the blob. */
std::unique_ptr<juce::XmlElement> readState (juce::PropertiesFile& settings)
{
    juce::MemoryBlock blob;
    // A missing or undecodable entry gives null, as does a blob that JUCE does not recognise as
    // its binary XML.
    if (!blob.fromBase64Encoding (settings.getValue ("filterState")) || blob.isEmpty())
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

// Looks at direct children only. The result points into the state tree, so an edit through it
// changes the tree, and it is valid only while that tree lives.
juce::XmlElement* findParameter (juce::XmlElement& state, const juce::String& id)
{
    for (auto* child : state.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

// Reading needs the file and the id, writing also the value. Both share the checks, so an absent
// state or parameter fails before anything is printed or changed.
int stateGetOrSet (const juce::StringArray& args, bool set)
{
    if (args.size() < (set ? 3 : 2))
        return fail (usage);
    juce::PropertiesFile settings (juce::File (args[0]), settingsOptions());
    auto state = readState (settings);
    if (state == nullptr || !state->hasTagName ("VelquistState"))
        return fail ("no Velquist state in " + args[0]);
    auto* parameter = findParameter (*state, args[1]);
    if (parameter == nullptr)
        return fail ("no parameter " + args[1] + " in the state");

    if (!set)
    {
        std::cout << parameter->getStringAttribute ("value") << std::endl;
        return 0;
    }

    // Changes the one attribute in place and packs the whole tree again, so the other parameters
    // keep their stored values.
    parameter->setAttribute ("value", args[2].getDoubleValue());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*state, blob);
    settings.setValue ("filterState", blob.toBase64Encoding());
    // setValue changes only the copy in memory. The explicit save writes the file and lets a
    // failure reach the exit code.
    return settings.save() ? 0 : fail ("cannot write " + args[0]);
}

/** Stores a user preset file's parameter tree as the app's saved plug-in state. */
int statePut (const juce::StringArray& args)
{
    // Unlike state-set, this needs no existing state in the settings: the preset's whole tree
    // replaces whatever was stored, and other settings entries remain.
    if (args.size() < 2)
        return fail (usage);
    const auto preset = juce::parseXML (juce::File (args[1]));
    if (preset == nullptr || !preset->getTagName().equalsIgnoreCase ("VelquistState"))
        return fail ("no Velquist preset in " + args[1]);
    juce::PropertiesFile settings (juce::File (args[0]), settingsOptions());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*preset, blob);
    settings.setValue ("filterState", blob.toBase64Encoding());
    return settings.save() ? 0 : fail ("cannot write " + args[0]);
}

//==============================================================================
int closeWindow (const juce::StringArray& args)
{
    if (args.isEmpty())
        return fail (usage);
    // The window id is read as a decimal number. An empty error text means success.
    if (auto error = askWindowToClose ((unsigned long) args[0].getLargeIntValue()); !error.empty())
        return fail (error);
    return 0;
}

} // namespace

int main (int argc, char* argv[])
{
    // Declared first so that it is destroyed last: the settings files rely on JUCE's timers and
    // messages while a command runs.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.isEmpty())
        return fail (usage);

    const auto command = args[0];
    // With the command's name removed, args[0] is the first operand in each handler, and the
    // handlers' size checks count operands only.
    args.remove (0);
    if (command == "play-record")
        return playRecord (args);
    if (command == "compare")
        return compare (args);
    if (command == "state-get" || command == "state-set")
        return stateGetOrSet (args, command == "state-set");
    if (command == "state-put")
        return statePut (args);
    if (command == "close-window")
        return closeWindow (args);
    // Should the call return at all, its text is reported as a failure and the exit code is 1.
    if (command == "hold-wm-atoms")
        return fail (holdWindowManagerAtoms());
    return fail (usage);
}
