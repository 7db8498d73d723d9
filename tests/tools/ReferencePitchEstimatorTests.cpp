/*
 * Runs the reference pitch estimator over signals whose answer is known: steady sines and vowels,
 * where each frame must be voiced and near the true pitch, and noise and silence, where no frame
 * may be voiced. Together the two tests pin the voicing decision from both sides.
 */
#include "ReferencePitchEstimator.h"
#include "VoiceSynth.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using namespace velquist;

TEST (ReferencePitchEstimator, MeasuresKnownPitchesToWithinACent)
{
    struct Case
    {
        double rate;
        double hz;
        bool vowel;
    };
    const Case cases[] = {
        { 48000.0, 440.0, false },   { 48000.0, 450.0, true }, { 48000.0, 110.0, true },
        { 48000.0, 261.6256, true }, { 44100.0, 330.7, true }, { 96000.0, 196.0, true },
        { 48000.0, 880.0, true },    { 48000.0, 70.0, true },  { 48000.0, 1046.5, false }
    };
    for (const auto& c : cases)
    {
        const int length = (int) c.rate;
        std::vector<float> signal;
        if (c.vowel)
        {
            VoiceSynth synth (c.rate, 2);
            // Pitch and level are given per sample, hence two vectors of the signal's length.
            signal = synth.render (std::vector<float> ((size_t) length, (float) c.hz),
                                   std::vector<float> ((size_t) length, 0.3f), VoiceSynth::Vowel::A);
        }
        else
            signal = test::makeSine (c.hz, c.rate, length, 0.3f);

        const ReferencePitchEstimator estimator (c.rate);
        const auto frames = estimator.analyse (signal.data(), length);
        int voiced = 0;
        double worst = 0.0;
        for (const auto& frame : frames)
            if (frame.voiced)
            {
                ++voiced;
                // The error is in cents, and the worst frame counts, not the average: at 440 Hz
                // the limit of 0.5 allows about 0.13 Hz.
                worst = std::max (worst, std::abs (1200.0 * std::log2 (frame.frequencyHz / c.hz)));
            }
        // The error is taken over voiced frames only, so this check keeps an unvoiced frame from
        // going unnoticed.
        EXPECT_EQ (voiced, (int) frames.size()) << c.hz << " Hz at " << c.rate;
        EXPECT_LT (worst, 0.5) << c.hz << " Hz at " << c.rate << (c.vowel ? " (vowel)" : " (sine)");
    }
}

TEST (ReferencePitchEstimator, NoiseAndSilenceAreUnvoiced)
{
    const double rate = 48000.0;
    const auto noise = test::makeNoise (48000, 0.3f, 4);
    const std::vector<float> silence (48000, 0.0f);
    const ReferencePitchEstimator estimator (rate);
    for (const auto* signal : { &noise, &silence })
        for (const auto& frame : estimator.analyse (signal->data(), (int) signal->size()))
            EXPECT_FALSE (frame.voiced)
                << "frame at " << frame.timeSeconds << " s, clarity " << frame.clarity;
}

} // namespace
