// Checks that a recording of the demo phrase, aligned with it, is in tune: the share of its
// steady voiced frames within 10 cents of the intended notes, measured with the renderer's
// reference estimator (independent of the plug-in's detector).
// Usage: velquist-demo-pitch-check RECORDING.wav

#include "AudioFiles.h"
#include "DemoPhrase.h"
#include "PitchReport.h"

#include <iostream>

int main (int argc, char* argv[])
{
    constexpr double requiredShare = 0.9;
    if (argc != 2)
    {
        std::cerr << "usage: velquist-demo-pitch-check RECORDING.wav" << std::endl;
        return 2;
    }

    juce::String error;
    const auto audio =
        velquist::readAudioFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]), error);
    if (!audio)
    {
        std::cerr << "FAIL: " << error << std::endl;
        return 1;
    }

    const auto frames = velquist::PitchReport::analyse (audio->buffer, audio->sampleRate);
    const auto accuracy = velquist::PitchReport::compareWithNotes (frames, velquist::DemoPhrase::getNotes());
    std::cout << "pitch: " << juce::String (100.0 * accuracy.share, 1) << " % of " << accuracy.steadyFrames
              << " steady voiced frames within " << accuracy.toleranceCents
              << " cents of the intended notes, median " << juce::String (accuracy.medianCents, 1) << " cents"
              << std::endl;
    if (accuracy.share < requiredShare)
    {
        std::cerr << "FAIL: the recording is not the corrected voice" << std::endl;
        return 1;
    }
    return 0;
}
