// Compares the pitch of a host's export with a reference render over a span of time, as the
// Ardour test needs it where the waveforms cannot match (the tuned voice's grains depend on
// how long the plug-in ran before): both files measured with the renderer's reference pitch
// estimator, which shares nothing with the plug-in's own detector, frame by frame.
// Usage: velquist-pitch-diff REFERENCE.wav RECORDING.wav FROM_SECONDS TO_SECONDS
// Prints: frames=... median_cents=... mean_cents=...  (the frames voiced in both whose
//         centres lie in the span; the absolute distance in cents between the two)

#include "PitchReport.h"

#include <algorithm>
#include <cmath>
#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::cerr << "usage: velquist-pitch-diff REFERENCE.wav RECORDING.wav FROM_SECONDS TO_SECONDS\n";
        return 2;
    }
    using Frame = velquist::ReferencePitchEstimator::Frame;
    std::vector<Frame> tracks[2];
    for (int i = 0; i < 2; ++i)
    {
        juce::String error;
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1 + i]);
        if (!velquist::PitchReport::analyseFile (
                file, std::numeric_limits<juce::int64>::max(),
                [&] (const Frame& f) { tracks[i].push_back (f); }, error))
        {
            std::cerr << error << "\n";
            return 2;
        }
    }
    const double from = std::atof (argv[3]), to = std::atof (argv[4]);
    std::vector<double> cents;
    const auto frames = std::min (tracks[0].size(), tracks[1].size());
    for (size_t i = 0; i < frames; ++i)
    {
        const auto& a = tracks[0][i];
        const auto& b = tracks[1][i];
        if (a.timeSeconds >= from && a.timeSeconds < to && a.voiced && b.voiced)
            cents.push_back (std::abs (1200.0 * std::log2 ((double) b.frequencyHz / (double) a.frequencyHz)));
    }
    double median = 0.0, mean = 0.0;
    if (!cents.empty())
    {
        auto middle = cents.begin() + (std::ptrdiff_t) (cents.size() / 2);
        std::nth_element (cents.begin(), middle, cents.end());
        median = *middle;
        for (const auto c : cents)
            mean += c / (double) cents.size();
    }
    std::cout << "frames=" << cents.size() << " median_cents=" << median << " mean_cents=" << mean << "\n";
    return 0;
}
