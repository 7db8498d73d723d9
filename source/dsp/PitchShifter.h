#pragma once

#include "Biquad.h"
#include "WideCode.h"

#include <array>
#include <juce_dsp/juce_dsp.h>
#include <limits>
#include <vector>

namespace velquist
{

/** The four outputs of the shifter for one input sample. */
struct ShifterOutput
{
    float wet = 0.0f; ///< corrected lead, faded towards dry where correction is inactive or noisy
    float dry = 0.0f; ///< the input delayed by the latency
    float harmonyLeft = 0.0f;
    float harmonyRight = 0.0f;
};

/** Pitch-synchronous overlap-add shifter with formant control and three harmony voices, at a
    fixed latency. Analysis marks follow the waveform peaks one period apart, drawn towards the
    fundamental's own crest where the fundamental carries the voice and then to where each
    period best matches the one before; output grains are cut around the nearest mark (moved,
    once per voice, to the centre of a pulsed voice's power), less their own mean, and
    overlap-added at the target period, each divided by the window sum's mean over its hop and
    scaled by a per-voice gain that holds the voice at the input's level; each voice ends in a
    DC blocker. Audio thread only, one processSample per input sample (or processSamples for a
    run of them). */
class PitchShifter
{
public:
    static constexpr int ringLength = 16384;
    static constexpr int markRingLength = 512;
    static constexpr int numHarmonyVoices = 3;

    PitchShifter();

    /** Fixes the rate (one outside the served range becomes the fallback) and the latency
        mode, sizes every buffer, designs the mark filter, then resets. Not on the audio thread:
        it allocates. */
    void prepare (double sampleRate, bool lowLatency);

    /** Clears all signal and tracking state; harmony periods and pans are kept. Audio thread. */
    void reset() noexcept;

    /** Audio thread, at the start of a block. A change of mode recomputes the latency and resets
        the shifter, so the next getLatencySamples() outputs come out silent. */
    void setLowLatency (bool lowLatency) noexcept;

    /** Delay of every output against its input, in samples: twice the longest grain half plus 8. */
    int getLatencySamples() const noexcept { return latencySamples; }

    /** The latency a shifter prepared at this rate has in the given mode. Any thread. */
    static int latencyFor (double preparedSampleRate, bool lowLatency) noexcept;

    /** Longest left grain half in samples: about 10.7 ms, or 6.5 ms in low-latency mode. */
    int getMaxPeriodSamples() const noexcept { return maxPeriodSamples; }

    /** Audio thread, once per new pitch estimate. Periods in samples, frequencies in Hz, formant
        in semitones (-12 .. 12); pans -1 (left) .. +1 (right), already scaled by the width. */
    void setTargets (float detectedPeriodSamples, bool voiced, float targetHz, float formantSemitones,
                     int harmonyCount, const std::array<float, 3>& harmonyHz,
                     const std::array<float, 3>& harmonyPan) noexcept;

    /** Audio thread. x is the same high-passed mono sample that the pitch detector received. */
    ShifterOutput processSample (float x) noexcept;

    /** Audio thread: processSample for each of numSamples samples, in one call. */
    void processSamples (const float* input, ShifterOutput* output, int numSamples) noexcept;

private:
    /** The sample at the present, which writeInputs has put into the ring. */
    ShifterOutput processOne() noexcept;
    static int maxPeriodFor (double preparedSampleRate, bool lowLatency) noexcept;

    /** One synthesis voice: where its next grain goes and its overlap-add rings. */
    struct Voice
    {
        double nextGrainPosition = 0.0;
        std::vector<float> accumulator;
        float outputEnergy = 0.0f, outputRipple = 0.0f, outputPower = 0.0f; // as read, before any envelope
        double levelGain = 1.0;                                             // applied to every new grain
        juce::int64 lastGrainSample = -ringLength;                          // when its last grain came
    };

    void updateSizes() noexcept;
    float readVoice (Voice& voice, size_t j) noexcept;
    float blockDc (std::array<float, 2>& lows, float x) const noexcept;
    void followLevels() noexcept;
    void placeMarks (juce::int64 n) noexcept;
    void placeDueMarks (juce::int64 end, juce::int64 restartEnd, double period, bool restart) noexcept;
    /** A new voice must not snap to marks, or a grain centre, left over from the last one. */
    void restartMarkTracking() noexcept;
    void storeMark (double crest, double offset = 0.0) noexcept;
    void storeMark (double crest, float sign, double period) noexcept;
    double fundamentalOffset (double crest, float sign, double period) noexcept;
    void centreOnPulse (double period) noexcept;
    struct PowerCentre
    {
        double offset = 0.0;        ///< from the mark, within half a period
        double concentration = 0.0; ///< 1 with all the power at one point, 0 spread evenly
        double power = 0.0;         ///< the period's
    };
    PowerCentre powerCentre (double mark, double period) const noexcept;
    /** The best match around a candidate mark: its offset in samples, the correlations there and
        either side, and its window's energy. */
    struct Match
    {
        int offset = 0;
        double below = -2.0, centre = -2.0, above = -2.0;
        double energy = 0.0;
    };
    double alignToLastPeriod (double candidate, double period, bool continuing) noexcept;
    double copyAlignmentWindows (juce::int64 lastEnd, juce::int64 base, int length, int reach) noexcept;
    Match climbToBestMatch (int length, int reach, int latest, double lastEnergy) const noexcept;
    double correlationWithLastPeriod (const double* window, int length, double lastEnergy,
                                      double energy) const noexcept;
    double findPeak (juce::int64 lo, juce::int64 hi, float sign, int fitHalf) const noexcept;
    double nearestMark (double position) const noexcept;
    void scheduleGrains (Voice& voice, float period, double horizon, juce::int64 n) noexcept;
    void scheduleDueGrains (Voice& voice, float period, double horizon, juce::int64 n) noexcept;
    void synthesiseGrain (Voice& voice, double position, double mark, float synthesisPeriod,
                          juce::int64 n) noexcept;
    void synthesiseGrainWide (Voice& voice, double position, double mark, float synthesisPeriod,
                              juce::int64 n) noexcept;
    void windowAndAddGrain (Voice& voice, double position, double mark, float synthesisPeriod,
                            juce::int64 n) noexcept;
    /** A lowered voice's grain window: a flat top between cosine tapers, in samples from the
        grain's centre. Not tapered where the grain keeps its two Hann halves. */
    struct TaperedWindow
    {
        bool tapered = false;
        juce::int64 left = 0, right = 0; ///< the grain's extent either side of its centre
        double centre = 0.0, flat = 0.0, taper = 0.0;
    };
    TaperedWindow taperedWindow (double lowering, double sourcePeriod, double frac) const noexcept;
    void fillTaperedWindow (const TaperedWindow& shape, double frac, size_t length) noexcept;
    // The most samples written into the rings ahead of processing them.
    static constexpr int inputRunLength = 64;
    void writeInputs (juce::int64 n, const float* input, int count) noexcept;
    void setHarmonyPan (size_t voice, float pan) noexcept;
    void setMarkFilter (double cutoffHz) noexcept;

    double sampleRate = 48000.0;
    bool lowLatencyMode = true;
    int maxPeriodSamples = 312;
    int latencySamples = 632;
    int holdSamples = 864;

    Biquad markFilter; // low-pass: the marks follow the fundamental, not the formants
    double markFilterCutoff = 780.0;
    // The voices' DC blockers: their low-passes' coefficient, and the low-passes of both stages
    // for the lead and for the left and right harmony mix.
    float blockCoefficient = 0.002615f;
    std::array<float, 2> leadBlockState{};
    std::array<std::array<float, 2>, 2> harmonyBlockState{};

    /** The cubic through input samples k - 1 .. k + 2 between k and k + 1, as the polynomial's
        coefficients in t: value = p1 + t (c1 + t (c2 + t c3)). */
    struct CubicSegment
    {
        float p1 = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f;
    };

    // 16384 samples hold the longest latency (3080 at 192 kHz) plus the reach of the widest grain
    // (a 25 Hz hop, 1.4 periods to the right) behind it; the masks need a power of two. Every
    // input sample is read by several grains of every voice, so the interpolation's segment
    // coefficients are worked out once, for a run of arriving samples at a time.
    std::vector<float> inputRing;
    std::vector<CubicSegment> segmentRing;
    std::vector<float> filteredRing;
    juce::int64 sampleCount = 0;

    // 512 marks are several seconds of the lowest voice; grains look at the newest 48 only.
    std::array<double, markRingLength> marks{};
    int markWriteIndex = 0;
    int markCount = 0;
    double lastMark = -100000.0; // the waveform's crest of the newest mark
    double markOffset = 0.0;     // the newest mark's fundamental crest from its waveform crest
    double offsetWeight = 0.0;   // how much of it the marks take
    int offsetMarks = 0;         // marks since the offset was last unknown
    bool markOffsetKnown = false;

    // Where the period before a mark matches the period before the last one best (see
    // alignToLastPeriod): the mark's offset from its fundamental's crest and that offset's
    // smoothed change per mark. The windows are copied out of the ring, sized in prepare.
    double alignment = 0.0;
    double alignmentStep = 0.0;
    std::vector<double> lastPeriodWindow, candidateWindows;

    // Where grains are cut: at mark + pulseOffset, the centre of the period's power (see
    // centreOnPulse), 0 until it is decided.
    double pulseOffset = 0.0;
    bool pulseOffsetKnown = false;
    // Where the grains stay on their marks (a period too long for the look-ahead), the pulse's
    // offset from the marks, on which a tapered window centres instead.
    double taperCentre = 0.0;

    // The end of the next mark's search window (samples), kept until the last mark or the period
    // that it came from changes.
    double searchEndMark = 0.0;
    double searchEndPeriod = -1.0;
    juce::int64 searchEnd = 0;
    juce::int64 marksDueAt = 0; // no sample before this one places or restarts marks

    float positivePeak = 0.0f;
    float negativePeak = 0.0f;
    bool negativePolarity = false;

    float analysisPeriod = 240.0f;
    float synthesisPeriod = 240.0f;
    float formantRatio = 1.0f;

    // The lead voice first, then harmony voices 1 to 3.
    std::array<Voice, 1 + numHarmonyVoices> voices;
    bool wideCode = WideCode::isUsable();

    // One grain's window, emphasis and source samples, filled before they go into the rings.
    // Sized in prepare for the longest grain at the rate: a left half of at most the normal
    // mode's longest period and a right half of at most 1.4 of the longest hop.
    std::vector<double> grainWindow;
    std::vector<double> grainEmphasis;
    std::vector<float> grainSource;
    std::vector<float> grainWeight;
    // The window halves' and the emphasis's cosine steps and their rotations by one and by four
    // steps, kept for the next grain, which mostly has the same steps.
    struct PhasorStep
    {
        double step = std::numeric_limits<double>::quiet_NaN(); // equal to none: worked out on first use
        double stepCos = 1.0, stepSin = 0.0, rotationCos = 1.0, rotationSin = 0.0;
    };
    struct
    {
        PhasorStep leftHalf, rightHalf, emphasis;
    } grainSteps;

    double shortestMarkPeriod = 48000.0 / 1100.0; // samples
    double longestMarkPeriod = 800.0;             // samples
    float differenceScale = 1.0f;                 // the noise detector reads differences as at 48 kHz
    float shortestHop = 20.0f;                    // samples, the 2400 Hz limit
    float longestHop = 1920.0f;                   // samples, the 25 Hz limit

    float previousDry = 0.0f;
    float dryPower = 0.0f;
    float inputEnergy = 0.0f, inputLevelRipple = 0.0f,
          inputLevelPower = 0.0f; // the dry voice's, for the voices' level
    float differencePower = 0.0f;
    float noiseEnvelope = 0.0f;
    float activeEnvelope = 0.0f;
    float wetFade = 0.0f;
    bool shifting = false;
    int holdCount = 0;
    bool voiceActive = false;

    int harmonyCount = 0;
    std::array<float, numHarmonyVoices> harmonyPeriod{ 240.0f, 240.0f, 240.0f };
    std::array<float, numHarmonyVoices> harmonyPan{};
    std::array<float, numHarmonyVoices> harmonyLeftGain{ 0.70710678f, 0.70710678f, 0.70710678f };
    std::array<float, numHarmonyVoices> harmonyRightGain{ 0.70710678f, 0.70710678f, 0.70710678f };
    std::array<float, numHarmonyVoices> harmonyEnvelope{};
    bool harmonyResting = false; // every harmony voice silent, its envelope settled, its ring clear

    // One-pole coefficients per sample.
    float powerCoefficient = 0.0f;        // 1.5 ms: the noise detector's power followers
    float noiseAttackCoefficient = 0.0f;  // 0.7 ms
    float noiseReleaseCoefficient = 0.0f; // 7 ms
    float fastCoefficient = 0.0f;         // 5 ms: envelopes rising, the wet fade both ways
    float slowCoefficient = 0.0f;         // 22 ms: envelopes falling
    float levelFollowCoefficient = 0.0f;  // 15 ms per block of 32: the powers that steer the voices' level
    double levelAdaptPerSample = 0.0;     // 1 / (80 ms): how fast a voice's level gain moves
};

} // namespace velquist
