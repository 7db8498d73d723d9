#pragma once

#include "Biquad.h"
#include "WideCode.h"

#include <array>
#include <juce_dsp/juce_dsp.h>
#include <memory>
#include <vector>

namespace velquist
{

/** Estimates the fundamental of a singing voice every hop with a cumulative-mean-normalised
    difference function. Fed one sample at a time on the audio thread; the results are valid
    after pushSample returned true and stay until the next analysis. */
class PitchDetector
{
public:
    static constexpr float minFrequencyHz = 60.0f;
    static constexpr float maxFrequencyHz = 1100.0f;

    PitchDetector();

    /** Audio set-up (message) thread, never while pushSample runs. A rate outside the served
        range becomes the fallback (SampleRates.h). Chooses the frame sizes, sizes every buffer
        and resets. */
    void prepare (double sampleRate);

    /** Clears the signal history, the prefilters, the tracking state and the results. */
    void reset() noexcept;

    /** Audio thread, one call per input sample. Returns true exactly when an analysis ran for
        this sample: on the frame length's sample after a reset, then every hop. */
    bool pushSample (float x) noexcept;

    /** Audio thread: pushSample for each of numSamples samples, at most samplesToNextHop() of
        them, so that only the last one can run an analysis. Returns true when it did. */
    bool pushSamples (const float* x, int numSamples) noexcept;

    /** How many more samples reach the next hop: the pushSample call that many calls from now
        is the one that may analyse. From 1 to the hop. */
    int samplesToNextHop() const noexcept { return hop - hopCounter; }

    /** Samples between analyses: 128, 256 above 60 kHz, 512 above 120 kHz. */
    int getHopSize() const noexcept { return hop; }

    /** The hop that prepare chooses for a sample rate (after the same replacement of bad rates). */
    static int hopSizeFor (double sampleRate) noexcept;

    /** Level under which an analysis window counts as silent, dBFS. */
    float gateThresholdDb = -56.0f;

    float frequencyHz = 0.0f;   ///< last accepted pitch, Hz
    float periodSamples = 0.0f; ///< fractional lag of the last accepted period, samples
    bool voiced = false;        ///< whether the latest analysis accepted a pitch

private:
    enum class Failure
    {
        silent,
        unclear,
        noLag,
        outOfRange
    };

    bool takeSamples (const float* x, int numSamples) noexcept;
    bool takeSamplesWide (const float* x, int numSamples) noexcept;

    /** The newest N samples, newest first, in place in the ring. */
    const float* newestFirst() const noexcept { return ring.data() + writeIndex; }
    void analyse() noexcept;
    void takeHopStatistics() noexcept;
    /** 1 where two samples lie on different sides of zero (zero counts as non-negative). */
    static int crossesZero (float a, float b) noexcept { return (a >= 0.0f) != (b >= 0.0f) ? 1 : 0; }
    void accept (float period) noexcept;
    void fail (Failure kind) noexcept;
    /** Works out the difference function and its normalised form of the current frame up to
        lag (at least a run of lags further, at most to tauMax), if not done yet: only the
        lags that the search looks at are ever computed. */
    void evaluateThrough (int lag) noexcept;
    int findCandidate() noexcept;
    int applyOctaveGuard (int candidate) noexcept;
    float refinePeriod (int candidate) noexcept;

    /** The frame, its transform buffers and plans for the FFT cross-correlation; FFTW run
        directly where the build has it, juce::dsp::FFT elsewhere. */
    struct Correlator;
    struct CorrelatorDeleter
    {
        void operator() (Correlator*) const noexcept;
    };

    double sampleRate = 48000.0;
    int windowLength = 1024; // W: the correlated window, also the longest lag + 1
    int frameLength = 2048;  // N = 2 W, so that lags up to W never wrap in the FFT correlation
    int hop = 128;
    int tauMin = 43;
    int tauMax = 800;

    Biquad highPass, lowPass;

    // All sized in prepare from the frame length and never resized while running.
    std::unique_ptr<Correlator, CorrelatorDeleter> correlator;
    bool wideCode = WideCode::isUsable();
    std::vector<float> ring;                 // 2 N: N (a power of two) positions, each held twice
    std::vector<float> difference;           // W + 1
    std::vector<float> normalisedDifference; // W + 1
    std::vector<double> differenceTerms;     // W + 1: d in double, before it is rounded to float
    std::vector<double> runningSums;         // W + 1: the cumulative sums of d

    // How far the current frame's difference function is worked out, and the sums to go on.
    struct LagScan
    {
        double leftBehind = 0.0;   // energy of the samples before the lagged window, x[0 .. tau - 1]
        double takenIn = 0.0;      // energy of the samples after the window, x[W .. W + tau - 1]
        double windowEnergy = 0.0; // E, the newest W samples' energy
        double runningSum = 0.0;   // sum of d over the lags worked out
        int evaluated = 0;         // lags 1 .. evaluated are done
    };
    static constexpr int lagsPerRun = 64;
    LagScan lagScan;

    // What each of the last W / hop hops brought in: its block's energy and the zero crossings
    // of the pairs that end in it.
    struct HopStatistics
    {
        double energy = 0.0;
        int crossings = 0;
    };
    static constexpr int hopsPerWindow = 8; // W / hop at every rate
    std::array<HopStatistics, hopsPerWindow> hopStatistics{};
    int newestHop = 0;

    int writeIndex = 0;
    int hopCounter = 0;
    juce::int64 samplesSinceReset = 0;

    float lastPeriod = 0.0f; // samples; 0 = no previous period for the octave guard
    int failCount = 0;
    int octaveChallenges = 0; // consecutive analyses whose octave jump was clear and deep
    int challengesToWin = 5;  // that many in a row let the jump win
    float levelDb = -96.0f;   // RMS of the analysis window, only for the gate
};

} // namespace velquist
