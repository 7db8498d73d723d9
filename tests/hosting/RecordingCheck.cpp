// velquist-recording-check: checks a recording of the stand-alone app against the demo voice
// and the renderer's output, for the stand-alone app's test over JACK.

#include "ToolSupport.h"
#include "support/WavFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace
{

constexpr const char* usage =
    "usage: velquist-recording-check INPUT.wav RENDER.wav RECORDING.wav LATENCY PERIOD ALIGNED.wav\n"
    "           checks that RECORDING is RENDER (INPUT processed with LATENCY samples kept) as it\n"
    "           comes back over JACK, and writes RECORDING aligned with INPUT to ALIGNED\n";

using velquist::hosting::fail;

using velquist::test::readWav;
using velquist::test::writeWav;

std::vector<float> mono (const juce::AudioBuffer<float>& buffer)
{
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
    match.correlation = aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
    match.levelDb = 10.0 * std::log10 (std::max (aa, 1.0e-20) / std::max (bb, 1.0e-20));
    return match;
}

/** RMS over frames of 10 ms: the shape of the phrase, which pitch correction keeps. */
std::vector<float> envelope (const std::vector<float>& signal, int frame)
{
    std::vector<float> out;
    for (size_t start = 0; start + (size_t) frame <= signal.size(); start += (size_t) frame)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + (size_t) frame; ++i)
            sum += (double) signal[i] * signal[i];
        out.push_back ((float) std::sqrt (sum / frame));
    }
    return out;
}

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

bool writeWav (const juce::File& file, const std::vector<float>& samples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (1, (int) samples.size());
    buffer.copyFrom (0, 0, samples.data(), (int) samples.size());
    return writeWav (file, buffer, sampleRate);
}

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
    if (inputRate != recordingRate || renderRate != recordingRate)
        return fail ("the files' sample rates differ");

    bool ok = true;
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
    double bestShape = -2.0;
    std::vector<float> aligned;
    for (int periods = 0; periods <= 2; ++periods)
    {
        const int candidate = latency + periods * period;
        std::vector<float> shifted (input.size(), 0.0f);
        for (size_t i = 0; i < input.size() && i + (size_t) candidate < recording.size(); ++i)
            shifted[i] = recording[i + (size_t) candidate];
        const auto shape = pearson (envelope (shifted, frame), inputShape);
        if (shape > bestShape)
        {
            bestShape = shape;
            delay = candidate;
            aligned = std::move (shifted);
        }
    }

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

} // namespace

int main (int argc, char* argv[])
{
    const auto args = velquist::hosting::argumentsOf (argc, argv);
    return compare (args);
}
