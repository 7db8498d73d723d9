#pragma once

#include <vector>

namespace velquist
{

/** An offline pitch estimator for measuring rendered audio, deliberately unrelated to the
    plug-in's real-time detector: a normalised square-difference function (autocorrelation over
    the energy of the overlap) on long frames, the first strong peak as the period, and the peak
    near a multiple of that period, parabola-refined and divided back, for sub-cent resolution.
    Any thread; allocates freely. */
class ReferencePitchEstimator
{
public:
    struct Settings
    {
        double frameSeconds = 0.046; ///< analysis frame, at least two periods of the lowest pitch
        double hopSeconds = 0.01;
        double lowestHz = 55.0;
        double highestHz = 1300.0;
        float clarityThreshold = 0.85f; ///< normalised peak height needed for a voiced frame
        float silenceDb = -50.0f;       ///< frames quieter than this (RMS, dBFS) are unvoiced
    };

    struct Frame
    {
        double timeSeconds = 0.0; ///< centre of the frame
        float frequencyHz = 0.0f; ///< 0 when unvoiced
        float clarity = 0.0f;     ///< 0 .. 1
        float levelDb = -200.0f;
        bool voiced = false;
    };

    explicit ReferencePitchEstimator (double sampleRate);
    ReferencePitchEstimator (double sampleRate, Settings settings);

    /** Frames every hop over the whole signal. */
    std::vector<Frame> analyse (const float* data, int numSamples) const;

    /** One frame over exactly the given span (which should be at least frameSeconds long).
        A span it cannot measure (not finite, or too loud for its arithmetic) is unvoiced. */
    Frame analyseSpan (const float* data, int numSamples) const;

    /** Median frequency of the voiced frames whose centres lie in [startSeconds, endSeconds);
        0 when none is voiced. */
    static float medianFrequency (const std::vector<Frame>& frames, double startSeconds, double endSeconds);

    /** Samples in one analysis frame, and between the starts of two frames. */
    int getFrameLength() const noexcept;
    int getHop() const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const Settings& getSettings() const noexcept { return settings; }

private:
    double sampleRate;
    Settings settings;
};

} // namespace velquist
