// Compares a host's recording or export with a reference, as the Ardour test needs it: the
// level of their difference below the reference, the same for the reference against itself
// one sample late (what the smallest misalignment gives, the yardstick for "far below"), and
// the lag at which the recording best matches the reference (0 when the host compensates the
// plug-in's latency). Channels are compared up to the fewer of the two files'.
// Usage: velquist-wav-diff REFERENCE.wav RECORDING.wav [MAX_LAG [FROM]]
// Prints: signal_db=... difference_db=... one_sample_db=... lag=...  (from sample FROM on)
//        velquist-wav-diff --first-difference REFERENCE.wav RECORDING.wav LIMIT
//        prints the first sample where the two differ by more than LIMIT, or -1
//        velquist-wav-diff --info FILE.wav   prints samples=..., channels=... and onset=...
//        (the first sample above -60 dBFS), a line each

#include "support/WavFiles.h"

#include <cmath>
#include <iostream>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
juce::AudioBuffer<float> readWav (const char* path)
{
    return velquist::test::readWav (juce::File::getCurrentWorkingDirectory().getChildFile (path));
}

double toDb (double energy, double samples)
{
    return 10.0 * std::log10 (std::max (energy / std::max (samples, 1.0), 1e-30));
}

/** The energy of reference[i] - recording[i + lag] over the span both cover. */
double differenceEnergy (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& recording,
                         int channels, int from, int length, int lag)
{
    double energy = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const auto* a = reference.getReadPointer (c);
        const auto* b = recording.getReadPointer (c);
        for (int i = std::max (from, -lag); i < length && i + lag < recording.getNumSamples(); ++i)
        {
            const auto d = (double) a[i] - (double) b[i + lag];
            energy += d * d;
        }
    }
    return energy;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && juce::String (argv[1]) == "--info")
    {
        const auto file = readWav (argv[2]);
        // The voice's first sample above -60 dBFS, on any channel.
        int onset = -1;
        for (int i = 0; i < file.getNumSamples() && onset < 0; ++i)
            for (int c = 0; c < file.getNumChannels(); ++c)
                if (std::abs (file.getSample (c, i)) > 1.0e-3f)
                    onset = i;
        std::cout << "samples=" << file.getNumSamples() << "\nchannels=" << file.getNumChannels()
                  << "\nonset=" << onset << "\n";
        return file.getNumChannels() > 0 ? 0 : 2;
    }
    if (argc == 5 && juce::String (argv[1]) == "--first-difference")
    {
        const auto a = readWav (argv[2]);
        const auto b = readWav (argv[3]);
        const auto limit = std::atof (argv[4]);
        const int channels = std::min (a.getNumChannels(), b.getNumChannels());
        const int length = std::min (a.getNumSamples(), b.getNumSamples());
        int first = -1;
        for (int i = 0; i < length && first < 0; ++i)
            for (int c = 0; c < channels; ++c)
                if (std::abs ((double) a.getSample (c, i) - (double) b.getSample (c, i)) > limit)
                    first = i;
        std::cout << first << "\n";
        return channels > 0 ? 0 : 2;
    }
    if (argc < 3)
    {
        std::cerr << "usage: velquist-wav-diff REFERENCE.wav RECORDING.wav [MAX_LAG]\n";
        return 2;
    }
    const auto reference = readWav (argv[1]);
    const auto recording = readWav (argv[2]);
    const int maxLag = argc > 3 ? std::atoi (argv[3]) : 0;
    const int from = argc > 4 ? std::max (0, std::atoi (argv[4])) : 0;
    const int channels = std::min (reference.getNumChannels(), recording.getNumChannels());
    const int length = std::min (reference.getNumSamples(), recording.getNumSamples());
    if (channels == 0 || length <= std::max (maxLag, from) + 1)
    {
        std::cerr << "velquist-wav-diff: cannot read both files, or they are too short\n";
        return 2;
    }

    double signal = 0.0;
    for (int c = 0; c < channels; ++c)
        for (int i = from; i < length; ++i)
            signal += (double) reference.getSample (c, i) * reference.getSample (c, i);

    int bestLag = 0;
    double best = differenceEnergy (reference, recording, channels, from, length, 0);
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        const auto energy = differenceEnergy (reference, recording, channels, from, length, lag);
        if (energy < best)
        {
            best = energy;
            bestLag = lag;
        }
    }

    const double samples = (double) channels * std::max (1, length - from);
    std::cout << "signal_db=" << toDb (signal, samples) << " difference_db="
              << toDb (differenceEnergy (reference, recording, channels, from, length, 0), samples)
              << " one_sample_db="
              << toDb (differenceEnergy (reference, reference, channels, from, length, 1), samples)
              << " lag=" << bestLag << "\n";
    return 0;
}
