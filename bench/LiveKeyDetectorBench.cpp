// The key detection's cost on the message thread: the editor's refreshes hand it the pitch
// frames of a sung phrase until it proposes a key.

#include "DemoPhrase.h"
#include "dsp/PitchDetector.h"
#include "dsp/ScaleQuantizer.h"
#include "ui/LiveKeyDetector.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace velquist;

constexpr double sampleRate = 48000.0;
constexpr int framesPerTick = 6; // 16 ms of estimates at a 128-sample hop

/** The frames that the processor publishes for the demo phrase followed by a second of silence. */
std::vector<PitchFrame> demoFrames()
{
    auto audio = DemoPhrase::render (sampleRate);
    audio.resize (audio.size() + (size_t) sampleRate, 0.0f);
    PitchDetector detector;
    detector.prepare (sampleRate);
    std::vector<PitchFrame> frames;
    for (const float x : audio)
        if (detector.pushSample (x))
        {
            PitchFrame frame;
            frame.voiced = detector.voiced;
            frame.detectedMidi = detector.voiced ? frequencyToMidi (detector.frequencyHz) : 0.0f;
            frames.push_back (frame);
        }
    return frames;
}

/** One iteration is one whole listen: DETECT pressed, the demo's frames delivered tick by tick
    until the proposal. x_real_time is the phrase's length over the time spent on it. */
void liveKeyDetectionOfTheDemo (benchmark::State& state)
{
    const auto frames = demoFrames();
    double audioSeconds = 0.0;
    for (auto _ : state)
    {
        LiveKeyDetector detector;
        detector.start (sampleRate);
        size_t position = 0;
        while (detector.isListening() && position < frames.size())
        {
            const int count = (int) std::min ((size_t) framesPerTick, frames.size() - position);
            detector.takeFrames (frames.data() + position, count, -12.0f);
            position += (size_t) count;
        }
        benchmark::DoNotOptimize (detector.getResult().ranking[0].rootNote);
        audioSeconds += detector.getListenedSeconds();
    }
    state.counters["x_real_time"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (liveKeyDetectionOfTheDemo)->Unit (benchmark::kMillisecond);
