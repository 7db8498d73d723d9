#include "PitchShifter.h"

#include "SampleRates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The grain windows and sums run on juce::dsp::SIMDRegister. The reads, four at a time, keep an
// SSE2 form where SSE2 is always present and the build uses SIMD at all: they need a double to
// float conversion, a gather and a transposition that the framework's registers lack (element
// by element they cost 6 % more with three harmony voices). Elsewhere the same arithmetic runs
// one value at a time.
#if JUCE_USE_SIMD && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define VELQUIST_SSE2 1
#include <emmintrin.h>
#else
#define VELQUIST_SSE2 0
#endif

namespace velquist
{

namespace
{
constexpr juce::int64 ringMask = PitchShifter::ringLength - 1;
static_assert ((PitchShifter::ringLength & ringMask) == 0, "the rings are indexed by masking");
constexpr double pi = juce::MathConstants<double>::pi;

// Longest left grain half as a share of a second: this fixes the latency.
constexpr double normalPeriodSeconds = 0.01067;
constexpr double lowLatencyPeriodSeconds = 0.0065;
constexpr int minMaxPeriodSamples = 220;
constexpr int maxMaxPeriodSamples = 1536;
constexpr int latencyMarginSamples = 8; // room for the interpolation's look-ahead

constexpr float markFilterHz = 780.0f; // passes the fundamental, drops the formants
constexpr float markFilterQ = 0.707f;
// While a pitch is known the mark filter's cutoff follows it, at this many times the fundamental
// (never above markFilterHz): below about 260 Hz the fixed cutoff passes four to eight
// harmonics, and on a recorded low voice their drifting phases give a period two or three
// crests of about the same height that the marks jump between. Fewer harmonics than three
// would lose the marks where a choir's fundamentals beat away.
constexpr double markFilterShare = 3.0;
constexpr double markFilterRetuneRatio = 1.03; // the cutoff moves only by more than 3 %
constexpr double blockingFilterHz = 20.0;      // each voice's DC blocker: -1 dB at 40 Hz, -23 dB at 5.5 Hz
constexpr float peakDecayPerSample = 0.9994f;
constexpr float polarityHysteresis = 1.18f;
constexpr double markSearchEarly = 0.72; // a mark is looked for 0.72 .. 1.28 periods after the last
constexpr double markSearchLate = 1.28;
constexpr double markFitShare = 0.1;      // a mark's fit spans a tenth of a period each side,
constexpr double markFitSeconds = 0.0005; // at most 0.5 ms: low voices' crests carry ripples
constexpr int markLookAheadSamples = 4;   // the newest sample a mark search reaches lies this far back
// A grain sits on the fundamental's crest where the fundamental holds 90 % of the filtered
// voice's power over a period (a solo "oo" about 99 %), on the waveform's crest below 70 %.
constexpr double fundamentalShareLow = 0.7;
constexpr double fundamentalShareHigh = 0.9;
constexpr double offsetWeightFollow = 0.03; // per mark
constexpr int youngVoiceMarks = 33;         // about one follow's span
constexpr double fundamentalWindowPeriods = 2.0;
// A mark moves from its fundamental's crest by at most a tenth of a period to where the period
// before it matches the period before the last mark best. The change per mark is smoothed over
// about two marks (breath noise moves the best match) and held while the level moves by more
// than the gate between the two periods (a level step moves it too).
constexpr double alignmentReachShare = 0.1;
constexpr double alignmentStepFollow = 0.5;
constexpr double alignmentLevelGateDb = 3.0;
constexpr double alignmentLeastCorrelation = 0.5;
// A voice's grains are cut around the centre of its period's power (the glottal pulse and what
// rings after it), not around its marks, which may lie anywhere within the period. Where
// neighbouring grains overlap, each carries the other's period shifted by the difference of
// the periods: that comb takes the upper harmonics of whatever power lies there, so the overlap
// should hold the period's quietest part. Decided once per voice, a few marks after its onset
// when its marks have settled (a centre that moved would move the pitch), and only where the
// input that has arrived holds such a grain: half a period to either side, the grain's right
// half and the blend before the newest samples. A voice whose power is spread over its period
// (an "oo" near a sine, a choir) has no such centre and stays on its marks, which keep its
// fundamental steadier.
constexpr double pulseCentringPeriods = 1.75;
constexpr int pulseCentringMarks = 4;
constexpr double pulseConcentration = 0.4; // the power's circular mean against its sum
constexpr double lowestMarkHz = 60.0;
constexpr double highestMarkHz = 1100.0;

constexpr double lowestDetectedHz = 60.0;
constexpr double highestDetectedHz = 1200.0;
constexpr double lowestTargetHz = 25.0;
constexpr double highestTargetHz = 2400.0;
constexpr float formantLimitSemitones = 12.0f;
constexpr float formantActiveSemitones = 0.001f;
constexpr float shiftOnCents = 0.6f; // hysteresis, so that a voice near its target does not flicker
constexpr float shiftOffCents = 0.25f;

constexpr int markMask = PitchShifter::markRingLength - 1;
static_assert ((PitchShifter::markRingLength & markMask) == 0, "the mark ring is indexed by masking");

constexpr int maxGrainsPerCall = 16;
constexpr int marksScannedPerGrain = 48;
constexpr double grainLeftShare = 0.72;
constexpr double grainSpanShare = 1.4;
constexpr int minGrainHalf = 24;
constexpr double emphasisStartRatio = 1.55; // about 7.6 semitones down
constexpr double emphasisRampRatio = 0.45;  // full at twice the period
constexpr double maxEmphasis = 0.9;
// A lowered voice's window tapers, each as a share of the source period: from 1 (two Hann halves)
// where the target period is the analysis period down to 0.6 where it is 1.25 times that, about
// 4 semitones down, and beyond.
constexpr double loweredTaperShare = 0.6;
constexpr double fullTaperLowering = 1.25;
constexpr int readMarginSamples = 3; // Catmull-Rom reads two samples beyond its position
constexpr double blendShare = 0.25;  // of a period, before the newest data

// Grains of successive periods overlap partly out of phase, more so the further the shift: the
// voice's level follows the input's through a gain per grain, steered by the two powers.
constexpr double levelFollowSeconds = 0.015; // two one-poles in series: little pitch ripple
constexpr int levelBlockLength = 32;         // samples per step of the power followers
static_assert ((levelBlockLength & (levelBlockLength - 1)) == 0,
               "blocks end where the count's low bits are all set");
constexpr double levelAdaptSeconds = 0.08;
constexpr float levelPowerFloor = 1.0e-8f; // -80 dBFS: no steering on near silence
constexpr float levelSteadyRatio = 1.25f;  // how far a follower's stages may part for steering
constexpr double lowestLevelGain = 0.25;   // -12 dB .. +12 dB
constexpr double highestLevelGain = 4.0;
constexpr float envelopeFloor = 1.0e-4f;
constexpr double holdSeconds = 0.018;
constexpr double referenceRate = 48000.0;
constexpr float noiseRatioThreshold = 0.16f; // a sine up to about 3 kHz at 48 kHz stays below
constexpr float noiseRatioScale = 2.5f;
constexpr float powerFloor = 1.0e-9f;

float coefficientFor (double sampleRate, double seconds) noexcept
{
    return (float) (1.0 - std::exp (-1.0 / (sampleRate * seconds)));
}

juce::int64 roundHalfAway (double x) noexcept
{
    return (juce::int64) std::llround (x);
}

size_t ringIndex (juce::int64 position) noexcept
{
    return (size_t) (position & ringMask);
}

// floor and ceil of positions far inside the 64-bit range, without a library call.
juce::int64 floorToInt (double x) noexcept
{
    const auto i = (juce::int64) x;
    return (double) i > x ? i - 1 : i;
}

juce::int64 ceilToInt (double x) noexcept
{
    const auto i = (juce::int64) x;
    return (double) i < x ? i + 1 : i;
}

// Adding 1.5 * 2^52 rounds any double of magnitude below 2^51 to an integer, which then sits in
// the low bits of the sum's representation (two's complement): a floor and a ring index without
// a conversion to a 64-bit integer, which SSE2 lacks. Sample positions stay far below 2^51.
constexpr double roundingShift = 6755399441055744.0;

juce::int64 bitsOf (double x) noexcept
{
    juce::int64 bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

// The grain buffers start on a boundary that every register size meets, so that whole
// registers load from and store to them.
constexpr size_t bufferAlignment = 32;

template <typename T>
T* alignedStart (std::vector<T>& buffer) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t> (buffer.data());
    return reinterpret_cast<T*> ((address + bufferAlignment - 1) & ~(std::uintptr_t) (bufferAlignment - 1));
}

template <typename T>
void allocateAligned (std::vector<T>& buffer, size_t count)
{
    buffer.assign (count + bufferAlignment / sizeof (T), T{});
}

/** 4-point Catmull-Rom read at an absolute sample position. */
template <typename Segment>
inline float interpolate (const Segment* segments, double position) noexcept
{
    const auto i0 = floorToInt (position);
    const auto t = (float) (position - (double) i0);
    const auto& segment = segments[ringIndex (i0)];
    return segment.p1 + t * (segment.c1 + t * (segment.c2 + t * segment.c3));
}

/** out[k] = cos (angleAt (k)) for k < count, where angleAt (k + 1) - angleAt (k) = step: four
    interleaved phasors rotate by 4 steps and restart from the exact angle every phasorSpan
    values, which keeps their drift near double rounding (below 1e-13), far under the float
    grains that they weight. The rotations come from the cache when its step is this one,
    as it mostly is from one grain to the next. */
template <typename StepCache, typename AngleAt>
void fillCosine (double* out, size_t count, StepCache& cache, double step, AngleAt angleAt) noexcept
{
    constexpr size_t lanes = 4;
    constexpr size_t phasorSpan = 128;
    static_assert (phasorSpan % lanes == 0, "each span starts on lane 0");
    if (count == 0)
        return;

    if (!(cache.step == step))
        cache = { step, std::cos (step), std::sin (step), std::cos ((double) lanes * step),
                  std::sin ((double) lanes * step) };
    const double stepCos = cache.stepCos, stepSin = cache.stepSin;
    const double rotationCos = cache.rotationCos, rotationSin = cache.rotationSin;
    for (size_t start = 0; start < count; start += phasorSpan)
    {
        const size_t spanCount = std::min (phasorSpan, count - start);
        const double angle = angleAt (start);
        alignas (bufferAlignment) double c[lanes], s[lanes];
        c[0] = std::cos (angle);
        s[0] = std::sin (angle);
        for (size_t l = 1; l < lanes; ++l)
        {
            c[l] = c[l - 1] * stepCos - s[l - 1] * stepSin;
            s[l] = s[l - 1] * stepCos + c[l - 1] * stepSin;
        }

        double* const o = out + start;
        size_t k = 0;
#if JUCE_USE_SIMD
        // The same rotation, as many lanes per register as it holds.
        using Vec = juce::dsp::SIMDRegister<double>;
        if constexpr (lanes % Vec::size() == 0 && bufferAlignment % Vec::SIMDRegisterSize == 0)
        {
            constexpr size_t registers = lanes / Vec::size();
            const Vec rc = Vec::expand (rotationCos), rs = Vec::expand (rotationSin);
            Vec cv[registers], sv[registers];
            for (size_t v = 0; v < registers; ++v)
            {
                cv[v] = Vec::fromRawArray (c + v * Vec::size());
                sv[v] = Vec::fromRawArray (s + v * Vec::size());
            }
            for (; k + lanes <= spanCount; k += lanes)
                for (size_t v = 0; v < registers; ++v)
                {
                    for (size_t i = 0; i < Vec::size(); ++i)
                        o[k + v * Vec::size() + i] = cv[v].get (i);
                    const Vec next = cv[v] * rc - sv[v] * rs;
                    sv[v] = sv[v] * rc + cv[v] * rs;
                    cv[v] = next;
                }
            for (size_t v = 0; v < registers; ++v)
                cv[v].copyToRawArray (c + v * Vec::size());
        }
#endif
        for (; k + lanes <= spanCount; k += lanes)
            for (size_t l = 0; l < lanes; ++l)
            {
                o[k + l] = c[l];
                const double nextCos = c[l] * rotationCos - s[l] * rotationSin;
                s[l] = s[l] * rotationCos + c[l] * rotationSin;
                c[l] = nextCos;
            }
        for (size_t l = 0; k < spanCount; ++k, ++l)
            o[k] = c[l];
    }
}
} // namespace

PitchShifter::PitchShifter()
{
    prepare (48000.0, true);
}

void PitchShifter::prepare (double newSampleRate, bool lowLatency)
{
    sampleRate = servedSampleRate (newSampleRate);
    lowLatencyMode = lowLatency;
    updateSizes();

    inputRing.assign ((size_t) ringLength, 0.0f);
    segmentRing.assign ((size_t) ringLength, CubicSegment{});
    filteredRing.assign ((size_t) ringLength, 0.0f);

    shortestMarkPeriod = sampleRate / highestMarkHz;
    longestMarkPeriod = sampleRate / lowestMarkHz;
    differenceScale = (float) (sampleRate / referenceRate);
    shortestHop = (float) (sampleRate / highestTargetHz);
    longestHop = (float) (sampleRate / lowestTargetHz);
    const int longestLeft = juce::jlimit (minMaxPeriodSamples, maxMaxPeriodSamples,
                                          (int) std::lround (normalPeriodSeconds * sampleRate));
    const int longestRight = juce::jmax (longestLeft, (int) std::ceil (grainSpanShare * (double) longestHop));
    const auto longestGrain = (size_t) (longestLeft + longestRight + 1);
    grainWindow.assign (longestGrain, 0.0);
    const auto longestAlignedPeriod = (size_t) std::ceil (longestMarkPeriod) + 1;
    lastPeriodWindow.assign (longestAlignedPeriod, 0.0);
    candidateWindows.assign (
        longestAlignedPeriod + 2 * ((size_t) std::ceil (alignmentReachShare * longestMarkPeriod) + 2), 0.0);
    grainEmphasis.assign (longestGrain, 0.0);
    allocateAligned (grainSource, longestGrain);
    allocateAligned (grainWeight, longestGrain);
    for (auto& voice : voices)
    {
        voice.accumulator.assign ((size_t) ringLength, 0.0f);
    }

    setMarkFilter (markFilterHz);
    blockCoefficient = (float) (1.0 - std::exp (-2.0 * pi * blockingFilterHz / sampleRate));

    powerCoefficient = coefficientFor (sampleRate, 0.0015);
    noiseAttackCoefficient = coefficientFor (sampleRate, 0.0007);
    noiseReleaseCoefficient = coefficientFor (sampleRate, 0.007);
    fastCoefficient = coefficientFor (sampleRate, 0.005);
    slowCoefficient = coefficientFor (sampleRate, 0.022);
    levelFollowCoefficient =
        (float) (1.0 - std::exp (-(double) levelBlockLength / (levelFollowSeconds * sampleRate)));
    levelAdaptPerSample = 1.0 / (levelAdaptSeconds * sampleRate);
    holdSamples = (int) (sampleRate * holdSeconds);

    reset();
}

int PitchShifter::maxPeriodFor (double preparedSampleRate, bool lowLatency) noexcept
{
    const double share = lowLatency ? lowLatencyPeriodSeconds : normalPeriodSeconds;
    return juce::jlimit (minMaxPeriodSamples, maxMaxPeriodSamples,
                         (int) std::lround (share * preparedSampleRate));
}

int PitchShifter::latencyFor (double preparedSampleRate, bool lowLatency) noexcept
{
    return 2 * maxPeriodFor (preparedSampleRate, lowLatency) + latencyMarginSamples;
}

void PitchShifter::updateSizes() noexcept
{
    maxPeriodSamples = maxPeriodFor (sampleRate, lowLatencyMode);
    latencySamples = latencyFor (sampleRate, lowLatencyMode);
}

void PitchShifter::reset() noexcept
{
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    std::fill (segmentRing.begin(), segmentRing.end(), CubicSegment{});
    std::fill (filteredRing.begin(), filteredRing.end(), 0.0f);
    for (auto& voice : voices)
    {
        std::fill (voice.accumulator.begin(), voice.accumulator.end(), 0.0f);
        voice.outputEnergy = voice.outputPower = voice.outputRipple = 0.0f;
        voice.levelGain = 1.0;
        voice.nextGrainPosition = 0.0;
        voice.lastGrainSample = -ringLength;
    }
    markFilter.reset();
    setMarkFilter (markFilterHz);
    leadBlockState = {};
    harmonyBlockState = {};
    harmonyResting = false;

    restartMarkTracking();
    markWriteIndex = 0;
    marksDueAt = 0;
    positivePeak = 0.0f;
    negativePeak = 0.0f;
    negativePolarity = false;
    sampleCount = 0;
    formantRatio = 1.0f;

    previousDry = 0.0f;
    dryPower = 0.0f;
    inputEnergy = inputLevelPower = inputLevelRipple = 0.0f;
    differencePower = 0.0f;
    noiseEnvelope = 0.0f;
    activeEnvelope = 0.0f;
    wetFade = 0.0f;
    shifting = false;
    holdCount = 0;
    voiceActive = false;

    harmonyCount = 0;
    harmonyEnvelope.fill (0.0f);
    analysisPeriod = synthesisPeriod = (float) (sampleRate / 200.0);
}

void PitchShifter::setLowLatency (bool lowLatency) noexcept
{
    if (lowLatency == lowLatencyMode)
        return;
    lowLatencyMode = lowLatency;
    updateSizes();
    reset();
}

//==============================================================================
void PitchShifter::restartMarkTracking() noexcept
{
    markCount = 0;
    lastMark = -100000.0;
    markOffsetKnown = false;
    pulseOffset = 0.0;
    pulseOffsetKnown = false;
    taperCentre = 0.0;
}

void PitchShifter::setTargets (float detectedPeriodSamples, bool voiced, float targetHz,
                               float formantSemitones, int newHarmonyCount,
                               const std::array<float, 3>& harmonyHz,
                               const std::array<float, 3>& newHarmonyPan) noexcept
{
    if (voiced && !voiceActive)
        restartMarkTracking();
    voiceActive = voiced;
    marksDueAt = 0; // the last mark or the period may change here

    const auto rate = (float) sampleRate;
    const auto shortestPeriod = shortestHop;
    const auto longestPeriod = longestHop;

    if (voiced && detectedPeriodSamples > (float) (sampleRate / highestDetectedHz))
    {
        analysisPeriod = juce::jmin (detectedPeriodSamples, (float) (sampleRate / lowestDetectedHz));
        const double cutoff =
            juce::jmin ((double) markFilterHz, markFilterShare * sampleRate / analysisPeriod);
        if (cutoff > markFilterRetuneRatio * markFilterCutoff ||
            cutoff * markFilterRetuneRatio < markFilterCutoff)
            setMarkFilter (cutoff);
    }

    if (voiced && targetHz > (float) lowestTargetHz)
        synthesisPeriod = juce::jlimit (shortestPeriod, longestPeriod, rate / targetHz);
    else
        synthesisPeriod = analysisPeriod;

    if (!std::isfinite (formantSemitones))
        formantSemitones = 0.0f;
    formantRatio =
        std::exp2 (juce::jlimit (-formantLimitSemitones, formantLimitSemitones, formantSemitones) / 12.0f);

    const float cents = std::abs (1200.0f * std::log2 (synthesisPeriod / analysisPeriod));
    shifting = voiced && (std::abs (formantSemitones) > formantActiveSemitones ||
                          cents > (shifting ? shiftOffCents : shiftOnCents));

    harmonyCount = juce::jlimit (0, numHarmonyVoices, newHarmonyCount);
    for (size_t k = 0; k < (size_t) numHarmonyVoices; ++k)
    {
        if ((int) k < harmonyCount && voiced && harmonyHz[k] > (float) lowestTargetHz)
        {
            harmonyPeriod[k] = juce::jlimit (shortestPeriod, longestPeriod, rate / harmonyHz[k]);
            if (std::isfinite (newHarmonyPan[k]))
                setHarmonyPan (k, juce::jlimit (-1.0f, 1.0f, newHarmonyPan[k]));
        }
        else
        {
            harmonyPeriod[k] = synthesisPeriod;
        }
    }
}

void PitchShifter::setMarkFilter (double cutoffHz) noexcept
{
    // The framework's raw design allocates nothing, so the cutoff may follow the pitch on the
    // audio thread; the state carries over.
    markFilterCutoff = cutoffHz;
    markFilter.setDesign (
        juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, (float) cutoffHz, markFilterQ));
}

void PitchShifter::setHarmonyPan (size_t voice, float pan) noexcept
{
    // Equal power: -1 is left only, 0 both at 0.7071, +1 right only.
    harmonyPan[voice] = pan;
    const double angle = (pan + 1.0) * pi / 4.0;
    harmonyLeftGain[voice] = (float) std::cos (angle);
    harmonyRightGain[voice] = (float) std::sin (angle);
}

//==============================================================================
ShifterOutput PitchShifter::processSample (float x) noexcept
{
    writeInputs (sampleCount, &x, 1);
    return processOne();
}

void PitchShifter::processSamples (const float* input, ShifterOutput* output, int numSamples) noexcept
{
    // The input and its segments a short run ahead of the samples that use them: nothing reads
    // ahead of the present, and the rings hold far more than the run behind the oldest read.
    for (int start = 0; start < numSamples; start += inputRunLength)
    {
        const int count = juce::jmin (inputRunLength, numSamples - start);
        writeInputs (sampleCount, input + start, count);
        for (int i = start; i < start + count; ++i)
            output[i] = processOne();
    }
}

forcedinline ShifterOutput PitchShifter::processOne() noexcept
{
    // The sample as written into the ring, a non-finite one already replaced by silence.
    const juce::int64 n = sampleCount;
    const float y = markFilter.processSample (inputRing[ringIndex (n)]);
    filteredRing[ringIndex (n)] = y;

    positivePeak = y > positivePeak ? y : positivePeak * peakDecayPerSample;
    negativePeak = -y > negativePeak ? -y : negativePeak * peakDecayPerSample;

    const float activeTarget = voiceActive ? 1.0f : 0.0f;
    activeEnvelope +=
        (activeTarget - activeEnvelope) * (activeTarget > activeEnvelope ? fastCoefficient : slowCoefficient);

    placeMarks (n);

    ShifterOutput out;
    const juce::int64 readPos = n - latencySamples;
    if (readPos < 0)
    {
        ++sampleCount;
        return out;
    }

    // Every grain that can still reach readPos is centred at or before the horizon, so all of
    // them are in the rings before readPos is read.
    const auto horizon = (double) (readPos + maxPeriodSamples);

    auto& lead = voices[0];
    scheduleGrains (lead, voiceActive ? synthesisPeriod : analysisPeriod, horizon, n);

    const size_t j = ringIndex (readPos);
    const float dry = inputRing[j];
    // Zero-mean grains leave no DC, but a vibrato still moves the grains' shape from period to
    // period, a few hertz of infrasound 70 dB down: each voice's DC blocker takes it further.
    const float shifted = blockDc (leadBlockState, readVoice (lead, j));
    out.dry = dry;
    inputEnergy += dry * dry;

    // The fade opens at once and closes only 18 ms after shifting stopped, so that a voice that
    // hovers at its target does not switch between wet and dry.
    if (shifting)
    {
        holdCount = 0;
        wetFade += (1.0f - wetFade) * fastCoefficient;
    }
    else
    {
        holdCount = juce::jmin (holdCount + 1, holdSamples);
        if (holdCount >= holdSamples)
            wetFade -= wetFade * fastCoefficient;
    }

    // Sibilants and breaths have much more first-difference energy than a voiced sound:
    // PSOLA would smear them, so they go through dry.
    const float difference = (dry - previousDry) * differenceScale;
    previousDry = dry;
    dryPower += (dry * dry - dryPower) * powerCoefficient;
    differencePower += (difference * difference - differencePower) * powerCoefficient;
    const float h = juce::jlimit (
        0.0f, 1.0f, (differencePower / (dryPower + powerFloor) - noiseRatioThreshold) * noiseRatioScale);
    noiseEnvelope +=
        (h - noiseEnvelope) * (h > noiseEnvelope ? noiseAttackCoefficient : noiseReleaseCoefficient);

    const float g = (1.0f - noiseEnvelope) * activeEnvelope;
    out.wet = dry + g * wetFade * (shifted - dry);

    // Harmony voices that have been silent for a whole ring length, their envelopes settled,
    // have every ring slot at zero: until one is wanted again, the loop below would only write
    // those zeros, leave the envelopes as they are and move the grain positions along with the
    // horizon.
    const bool harmonyWanted = harmonyCount > 0 && voiceActive;
    if (!(harmonyResting && !harmonyWanted))
    {
        if (harmonyResting)
        {
            // Where the loop would have left them, at the last sample's horizon.
            for (size_t k = 0; k < (size_t) numHarmonyVoices; ++k)
                voices[k + 1].nextGrainPosition = horizon - 1.0;
            harmonyResting = false;
        }

        bool anyHarmony = false;
        for (size_t k = 0; k < (size_t) numHarmonyVoices; ++k)
        {
            auto& voice = voices[k + 1];
            const bool inUse = harmonyCount > (int) k && voiceActive;
            auto& envelope = harmonyEnvelope[k];
            // An unused voice whose envelope is zero stays at zero: skip the update.
            if (inUse || envelope != 0.0f)
            {
                const float target = inUse ? 1.0f : 0.0f;
                envelope += (target - envelope) * (target > envelope ? fastCoefficient : slowCoefficient);
            }

            if (envelope > envelopeFloor)
            {
                anyHarmony = true;
                scheduleGrains (voice, harmonyPeriod[k], horizon, n);
                const float v = readVoice (voice, j) * envelope * g;
                out.harmonyLeft += harmonyLeftGain[k] * v;
                out.harmonyRight += harmonyRightGain[k] * v;
            }
            else
            {
                // A voice that comes back starts at the present instead of catching up.
                voice.nextGrainPosition = horizon;
                voice.accumulator[j] = 0.0f;
            }
        }

        // The harmony voices' DC blockers act on their mix, which is the sum of what each would
        // give alone; with every voice silent there is nothing to block.
        if (anyHarmony)
        {
            out.harmonyLeft = blockDc (harmonyBlockState[0], out.harmonyLeft);
            out.harmonyRight = blockDc (harmonyBlockState[1], out.harmonyRight);
        }
        else
        {
            harmonyBlockState = {};
            // A ring length after the last grain every slot has been cleared. A falling envelope
            // ends where its step no longer changes it: at zero, or at a tiny value whose step
            // the flushing of denormals has made zero.
            harmonyResting =
                std::all_of (voices.begin() + 1, voices.end(),
                             [n] (const Voice& v) { return n - v.lastGrainSample > ringLength; }) &&
                std::all_of (harmonyEnvelope.begin(), harmonyEnvelope.end(),
                             [this] (float e) { return e + (0.0f - e) * slowCoefficient == e; });
        }
    }

    if ((readPos & (levelBlockLength - 1)) == levelBlockLength - 1)
        followLevels();

    ++sampleCount;
    return out;
}

void PitchShifter::followLevels() noexcept
{
    // The powers are followed block by block: the mean square of each block through two
    // one-poles in series, which leave little of the pitch's ripple.
    const float c = levelFollowCoefficient;
    constexpr float blockShare = 1.0f / (float) levelBlockLength;
    inputLevelRipple += (inputEnergy * blockShare - inputLevelRipple) * c;
    inputLevelPower += (inputLevelRipple - inputLevelPower) * c;
    inputEnergy = 0.0f;
    for (auto& voice : voices)
    {
        voice.outputRipple += (voice.outputEnergy * blockShare - voice.outputRipple) * c;
        voice.outputPower += (voice.outputRipple - voice.outputPower) * c;
        voice.outputEnergy = 0.0f;
    }
}

//==============================================================================
forcedinline float PitchShifter::blockDc (std::array<float, 2>& lows, float x) const noexcept
{
    // Two first-order DC blockers in series, each the input less a one-pole low-pass of it:
    // the low-passes hold only the DC, so their rounding stays far below the voice, where a
    // biquad with its poles this close to 1 would turn float rounding into infrasound.
    const float first = x - lows[0];
    lows[0] += blockCoefficient * first;
    const float second = first - lows[1];
    lows[1] += blockCoefficient * second;
    return second;
}

forcedinline float PitchShifter::readVoice (Voice& voice, size_t j) noexcept
{
    // Grains are never more than a hop apart and span at least 1.4 hops, and a voice's first
    // grain reaches back to the read position: every position read has grains in it.
    const float output = voice.accumulator[j];
    voice.accumulator[j] = 0.0f;
    voice.outputEnergy += output * output;
    return output;
}

forcedinline void PitchShifter::placeMarks (juce::int64 n) noexcept
{
    // Marks are searched up to the newest samples but the interpolation's reach: a grain is
    // synthesised as soon as its centre reaches the horizon, P + 8 samples behind the input, and
    // must find the mark that lies nearest to it already placed, or the voice comes out about a
    // period late. A restart looks one longest period further back, so that its window holds a
    // whole period of the voice that has just begun.
    // Nearly every sample neither restarts the tracking nor completes a search window: until
    // the last mark or the period changes, the first sample that does is known in advance.
    if (n < marksDueAt)
        return;

    const juce::int64 end = n - markLookAheadSamples;
    const juce::int64 restartEnd = end - maxPeriodSamples;
    if (restartEnd < maxPeriodSamples + latencyMarginSamples)
        return;

    const double period = juce::jlimit (shortestMarkPeriod, longestMarkPeriod, (double) analysisPeriod);
    const auto restartsAt = [this, period] (juce::int64 sample)
    { return (double) (sample - markLookAheadSamples - maxPeriodSamples) - 2.0 * period > lastMark; };

    const bool restart = restartsAt (n);
    if (!restart && lastMark == searchEndMark && period == searchEndPeriod && searchEnd > end)
    {
        // The first later sample that restarts, found exactly by the same test (it only turns
        // true as the sample count grows), or that completes the search window.
        auto restartSample =
            n + juce::jmax ((juce::int64) 1, ceilToInt (lastMark + 2.0 * period - (double) restartEnd));
        while (restartSample > n + 1 && restartsAt (restartSample - 1))
            --restartSample;
        while (!restartsAt (restartSample))
            ++restartSample;
        marksDueAt = juce::jmin (restartSample, searchEnd + markLookAheadSamples);
        return;
    }
    placeDueMarks (end, restartEnd, period, restart);
}

void PitchShifter::placeDueMarks (juce::int64 end, juce::int64 restartEnd, double period,
                                  bool restart) noexcept
{
    float sign = negativePolarity ? -1.0f : 1.0f;
    const int fitHalf = juce::jmax (1, (int) juce::jmin (markFitShare * period, markFitSeconds * sampleRate));

    if (restart)
    {
        // Marks sit on the stronger polarity; the hysteresis keeps them from flipping sides.
        if (negativePeak > polarityHysteresis * positivePeak)
            negativePolarity = true;
        else if (positivePeak > polarityHysteresis * negativePeak)
            negativePolarity = false;
        sign = negativePolarity ? -1.0f : 1.0f;

        const juce::int64 lo = juce::jmax ((juce::int64) maxPeriodSamples, restartEnd - (juce::int64) period);
        markOffsetKnown = false;
        if (voiceActive)
            storeMark (findPeak (lo, restartEnd, sign, fitHalf), sign, period);
        else
            storeMark ((double) restartEnd - 0.5 * period);
    }

    for (;;)
    {
        if (lastMark != searchEndMark || period != searchEndPeriod)
        {
            searchEnd = ceilToInt (lastMark + markSearchLate * period);
            searchEndMark = lastMark;
            searchEndPeriod = period;
        }
        const auto hi = searchEnd;
        if (hi > end)
            break;
        const auto lo = floorToInt (lastMark + markSearchEarly * period);
        if (voiceActive)
            storeMark (findPeak (lo, hi, sign, fitHalf), sign, period);
        else
            storeMark ((double) roundHalfAway (lastMark + period));
    }
}

void PitchShifter::storeMark (double crest, float sign, double period) noexcept
{
    // The crests of a recorded voice wander within its period as its harmonics' phases drift
    // against the fundamental's (by a tenth of a period within tens of milliseconds), and
    // grains placed on them carry that wander into the output's pitch, which is then less
    // steady than the input's. The grain takes the fundamental's own crest nearest the
    // waveform's; the search goes on from the waveform's crest.
    const bool continuing = markOffsetKnown && markCount > 0;
    const double fundamentalCrest = crest + fundamentalOffset (crest, sign, period);
    storeMark (crest, alignToLastPeriod (fundamentalCrest, period, continuing) - crest);
    centreOnPulse (period);
}

void PitchShifter::centreOnPulse (double period) noexcept
{
    if (markCount < pulseCentringMarks || pulseOffsetKnown)
        return;

    // Around the mark before the newest: all of its period has arrived.
    const double mark = marks[(size_t) ((markWriteIndex + markRingLength - 2) % markRingLength)];
    const auto centre = powerCentre (mark, period);
    if (!(centre.power > levelPowerFloor))
        return;
    pulseOffsetKnown = true;
    if (centre.concentration < pulseConcentration)
        return;
    if (pulseCentringPeriods * period > (double) maxPeriodSamples)
    {
        taperCentre = centre.offset; // a long period stays on its marks
        return;
    }
    // Taken at or after the mark: a grain then needs no mark newer than one on its mark would.
    pulseOffset = centre.offset < 0.0 ? centre.offset + period : centre.offset;
}

PitchShifter::PowerCentre PitchShifter::powerCentre (double mark, double period) const noexcept
{
    // The circular mean of the power over the period: the centre that leaves the least power
    // half a period away, where neighbouring grains overlap. Its phase is a rotating phasor.
    const auto first = (juce::int64) std::ceil (mark - 0.5 * period);
    const auto last = (juce::int64) std::ceil (mark + 0.5 * period) - 1;
    const double step = 2.0 * pi / period;
    const double stepCos = std::cos (step), stepSin = std::sin (step);
    double phaseCos = std::cos (step * ((double) first - mark));
    double phaseSin = std::sin (step * ((double) first - mark));
    double sumCos = 0.0, sumSin = 0.0, power = 0.0;
    for (juce::int64 k = first; k <= last; ++k)
    {
        const auto x = (double) inputRing[ringIndex (k)];
        power += x * x;
        sumCos += x * x * phaseCos;
        sumSin += x * x * phaseSin;
        const double rotated = phaseCos * stepCos - phaseSin * stepSin;
        phaseSin = phaseSin * stepCos + phaseCos * stepSin;
        phaseCos = rotated;
    }
    PowerCentre centre;
    centre.power = power;
    centre.offset = std::atan2 (sumSin, sumCos) / step;
    centre.concentration = power > 0.0 ? std::sqrt (sumCos * sumCos + sumSin * sumSin) / power : 0.0;
    return centre;
}

double PitchShifter::alignToLastPeriod (double candidate, double period, bool continuing) noexcept
{
    // The fundamental's crest keeps the fundamental's periods exact, but where the harmonics
    // drift in phase against it (a recorded voice, a choir, a double-tracked take) each grain
    // then carries them a little further round, and the output's pitch wanders with the input's:
    // a steady recorded note came out 1.5 cents from its target. The period before the last
    // mark is matched against the periods before the positions around the candidate, as far as
    // the input has arrived; the offset follows the best match's change from mark to mark.
    if (!continuing)
    {
        alignment = 0.0;
        alignmentStep = 0.0;
        return candidate;
    }
    const double last = marks[(size_t) ((markWriteIndex + markRingLength - 1) % markRingLength)];
    const int length = juce::jmin ((int) lastPeriodWindow.size(), (int) std::lround (period));
    const int reach = juce::jlimit (2, (int) (candidateWindows.size() - (size_t) length) / 2 - 1,
                                    (int) std::lround (alignmentReachShare * period));
    const auto lastEnd = (juce::int64) std::lround (last);
    const juce::int64 base = floorToInt (candidate);
    const int latest = (int) juce::jmin ((juce::int64) reach, sampleCount - base);

    const double lastEnergy = copyAlignmentWindows (lastEnd, base, length, reach);
    const auto match = climbToBestMatch (length, reach, latest, lastEnergy);
    const bool found = match.offset > -reach && match.offset < latest &&
                       match.centre > alignmentLeastCorrelation && match.energy > 0.0 && lastEnergy > 0.0 &&
                       std::abs (10.0 * std::log10 (match.energy / lastEnergy)) < alignmentLevelGateDb;
    if (found)
    {
        const double curvature = match.below - 2.0 * match.centre + match.above;
        const double fraction = curvature < 0.0 ? 0.5 * (match.below - match.above) / curvature : 0.0;
        // Positions are whole samples from the last mark's rounded one: its fraction carries over.
        const double matched = (double) (base + match.offset) + fraction + (last - (double) lastEnd);
        // How far the match moved from the candidate since the last mark, which sat at its own
        // candidate plus the alignment.
        const double change = matched - candidate - alignment;
        alignmentStep += alignmentStepFollow * (change - alignmentStep);
        alignment = juce::jlimit (-(double) reach, (double) reach, alignment + alignmentStep);
    }
    return candidate + alignment;
}

double PitchShifter::copyAlignmentWindows (juce::int64 lastEnd, juce::int64 base, int length,
                                           int reach) noexcept
{
    // Out of the ring once: the candidate's window at offset r starts at candidateWindows[reach + r].
    double lastEnergy = 0.0;
    for (int j = 0; j < length; ++j)
    {
        const double v = inputRing[ringIndex (lastEnd - length + j)];
        lastPeriodWindow[(size_t) j] = v;
        lastEnergy += v * v;
    }
    for (int j = 0; j < length + 2 * reach; ++j)
        candidateWindows[(size_t) j] = inputRing[ringIndex (base - reach - length + j)];
    return lastEnergy;
}

PitchShifter::Match PitchShifter::climbToBestMatch (int length, int reach, int latest,
                                                    double lastEnergy) const noexcept
{
    // From the candidate to the nearest best match, the windows' energies moved a sample at a time.
    const auto correlationAt = [&] (int r, double energy)
    { return correlationWithLastPeriod (candidateWindows.data() + reach + r, length, lastEnergy, energy); };
    const auto sample = [&] (int index) { return candidateWindows[(size_t) (reach + index)]; };
    const auto moved = [&] (int from, double energy, int to)
    {
        return to > from ? energy - sample (from) * sample (from) +
                               sample (to + length - 1) * sample (to + length - 1)
                         : energy + sample (to) * sample (to) -
                               sample (from + length - 1) * sample (from + length - 1);
    };

    Match m;
    for (int j = 0; j < length; ++j)
        m.energy += sample (j) * sample (j);
    m.centre = correlationAt (0, m.energy);
    double belowEnergy = moved (0, m.energy, -1), aboveEnergy = latest >= 1 ? moved (0, m.energy, 1) : 0.0;
    m.below = correlationAt (-1, belowEnergy);
    m.above = latest >= 1 ? correlationAt (1, aboveEnergy) : -2.0;
    while (m.offset > -reach && m.offset < latest && (m.below > m.centre || m.above > m.centre))
    {
        if (m.above > m.centre)
        {
            ++m.offset;
            m.below = m.centre;
            belowEnergy = m.energy;
            m.centre = m.above;
            m.energy = aboveEnergy;
            aboveEnergy = m.offset < latest ? moved (m.offset, m.energy, m.offset + 1) : 0.0;
            m.above = m.offset < latest ? correlationAt (m.offset + 1, aboveEnergy) : -2.0;
        }
        else
        {
            --m.offset;
            m.above = m.centre;
            aboveEnergy = m.energy;
            m.centre = m.below;
            m.energy = belowEnergy;
            belowEnergy = m.offset > -reach ? moved (m.offset, m.energy, m.offset - 1) : 0.0;
            m.below = m.offset > -reach ? correlationAt (m.offset - 1, belowEnergy) : -2.0;
        }
    }
    return m;
}

double PitchShifter::correlationWithLastPeriod (const double* window, int length, double lastEnergy,
                                                double energy) const noexcept
{
    if (lastEnergy <= 0.0 || energy <= 0.0)
        return 0.0;
    // Four sums side by side, so that the compiler can keep them in vector registers.
    constexpr int lanes = 4;
    double sums[lanes] = {};
    int j = 0;
    for (; j + lanes <= length; j += lanes)
        for (int l = 0; l < lanes; ++l)
            sums[l] += lastPeriodWindow[(size_t) (j + l)] * window[j + l];
    for (; j < length; ++j)
        sums[0] += lastPeriodWindow[(size_t) j] * window[j];
    return ((sums[0] + sums[1]) + (sums[2] + sums[3])) / std::sqrt (lastEnergy * energy);
}

double PitchShifter::fundamentalOffset (double crest, float sign, double period) noexcept
{
    // The fundamental's phase at the crest's sample from the two periods before it, all arrived:
    // over whole periods every other harmonic and any DC sum to nothing. Over one, whose
    // rounded length differs more from the period's, the harmonics that remain moved the mark
    // with the crest's fraction of a sample.
    const juce::int64 end = floorToInt (crest);
    const auto length = (int) std::lround (fundamentalWindowPeriods * period);
    const double w = 2.0 * pi / period;

    // Oldest sample first, in the ring's contiguous runs (two at most), four phasors side by
    // side that restart from the exact angle at each run; float is ample for the tenth of a
    // sample that matters.
    constexpr int lanes = 4;
    const float rotationCos = (float) std::cos (lanes * w), rotationSin = (float) std::sin (lanes * w);
    float laneRe[lanes] = {}, laneIm[lanes] = {}, laneEnergy[lanes] = {};
    const float* const ring = filteredRing.data();
    for (int done = 0; done < length;)
    {
        const juce::int64 first = end - length + 1 + done;
        const auto slot = (int) ringIndex (first);
        const int count = juce::jmin (length - done, ringLength - slot);
        // The sample at first lies end - first samples before the crest's: its phasor turns back.
        float c[lanes], s[lanes];
        for (int l = 0; l < lanes; ++l)
        {
            const double angle = w * (double) (end - first - l);
            c[l] = (float) std::cos (angle);
            s[l] = (float) std::sin (angle);
        }
        const float* const v = ring + slot;
        int k = 0;
        for (; k + lanes <= count; k += lanes)
            for (int l = 0; l < lanes; ++l)
            {
                const float x = sign * v[k + l];
                laneEnergy[l] += x * x;
                laneRe[l] += x * c[l];
                laneIm[l] += x * s[l];
                // Back by four steps: the angle falls as the samples near the crest.
                const float nextCos = c[l] * rotationCos + s[l] * rotationSin;
                s[l] = s[l] * rotationCos - c[l] * rotationSin;
                c[l] = nextCos;
            }
        for (int l = 0; k < count; ++k, ++l)
        {
            const float x = sign * v[k];
            laneEnergy[l] += x * x;
            laneRe[l] += x * c[l];
            laneIm[l] += x * s[l];
        }
        done += count;
    }
    const double re = ((double) laneRe[0] + laneRe[1]) + ((double) laneRe[2] + laneRe[3]);
    const double im = ((double) laneIm[0] + laneIm[1]) + ((double) laneIm[2] + laneIm[3]);
    const double energy = ((double) laneEnergy[0] + laneEnergy[1]) + ((double) laneEnergy[2] + laneEnergy[3]);
    if (energy <= 1.0e-18)
        return markOffsetKnown ? markOffset : 0.0;

    const bool wasKnown = markOffsetKnown;
    double offset = (double) end - std::atan2 (im, re) / w - crest;
    // The crest of the fundamental one period from the last one's, unless that has drifted
    // more than a period from the waveform's.
    const double reference = markOffsetKnown && std::abs (markOffset) < period ? markOffset : 0.0;
    offset += period * std::floor ((reference - offset) / period + 0.5);
    markOffset = offset;
    markOffsetKnown = true;
    // A choir's fundamentals beat away and an open vowel's is weak: there the fundamental's
    // phase wanders more than the waveform's crests, and the grain stays on the crest.
    const double share = 2.0 * (re * re + im * im) / ((double) length * energy);
    // The share dips wherever the level or the vowel moves within the window: a weight that
    // followed it mark by mark would move the grains by the whole offset there, and the voice's
    // timing with them. It follows over about thirty marks.
    const double weight =
        juce::jlimit (0.0, 1.0, (share - fundamentalShareLow) / (fundamentalShareHigh - fundamentalShareLow));
    offsetMarks = wasKnown ? juce::jmin (offsetMarks + 1, youngVoiceMarks + 1) : 1;
    offsetWeight = wasKnown ? offsetWeight + offsetWeightFollow * (weight - offsetWeight) : weight;
    // A voice's first windows hold its onset, where the share reads low: followed from there,
    // the weight of a low note took a quarter of a second to rise, and the grains wandered with
    // the waveform's crests meanwhile. Until it has that history, it rises at once.
    if (offsetMarks <= youngVoiceMarks)
        offsetWeight = juce::jmax (offsetWeight, weight);
    return offset * offsetWeight;
}

void PitchShifter::storeMark (double crest, double offset) noexcept
{
    marks[(size_t) markWriteIndex] = crest + offset;
    lastMark = crest;
    marksDueAt = 0;
    markWriteIndex = (markWriteIndex + 1) % markRingLength;
    markCount = juce::jmin (markCount + 1, markRingLength);
}

double PitchShifter::findPeak (juce::int64 lo, juce::int64 hi, float sign, int fitHalf) const noexcept
{
    juce::int64 best = lo;
    float bestValue = sign * filteredRing[ringIndex (lo)];
    for (juce::int64 k = lo + 1; k <= hi; ++k)
    {
        const float value = sign * filteredRing[ringIndex (k)];
        if (value > bestValue)
        {
            bestValue = value;
            best = k;
        }
    }

    // The peak's position is the vertex of the parabola through three neighbouring values of the
    // signal averaged over a tenth of a period each side, a fit that spans the whole crest:
    // three raw samples alone let breath noise move a mark by up to a sample from one period to
    // the next. The average is symmetric, so it does not move a symmetric peak, and an
    // asymmetric one by the same amount in every period.
    auto position = (double) best;
    const auto reach = juce::jmin ((juce::int64) fitHalf, best - lo - 1, hi - best - 1);
    if (reach >= 1)
    {
        // Sums over 2 reach + 1 samples; a neighbour's sum is one sample in and one out.
        auto value = [&] (juce::int64 k) { return (double) (sign * filteredRing[ringIndex (k)]); };
        double at = 0.0;
        for (juce::int64 x = best - reach; x <= best + reach; ++x)
            at += value (x);
        double before = at - value (best + reach) + value (best - reach - 1);
        double after = at - value (best - reach) + value (best + reach + 1);
        // The average's maximum may sit a few samples beside the raw one: climb to it.
        for (juce::int64 steps = 0; steps < reach; ++steps)
        {
            if (before > at && best - 1 - reach > lo)
            {
                --best;
                after = at;
                at = before;
                before = at - value (best + reach) + value (best - reach - 1);
            }
            else if (after > at && best + 1 + reach < hi)
            {
                ++best;
                before = at;
                at = after;
                after = at - value (best - reach) + value (best + reach + 1);
            }
            else
            {
                break;
            }
        }
        position = (double) best;
        const double e = 2.0 * at - before - after;
        if (2.0 * e > 1.0e-7 * (double) (2 * reach + 1))
            position += juce::jlimit (-0.5, 0.5, (after - before) / (2.0 * e));
    }
    else if (best > lo && best < hi)
    {
        const float a = sign * filteredRing[ringIndex (best - 1)];
        const float b = sign * filteredRing[ringIndex (best + 1)];
        const float e = 2.0f * bestValue - a - b;
        if (2.0f * e > 1.0e-7f)
            position += juce::jlimit (-0.5, 0.5, (double) ((b - a) / (2.0f * e)));
    }
    return position;
}

double PitchShifter::nearestMark (double position) const noexcept
{
    const int scanned = juce::jmin (markCount, marksScannedPerGrain);
    if (scanned == 0)
        return position;

    // A mark is placed only once its whole search window has arrived. Where that is later than
    // the grain can wait (periods longer than about the longest grain half), the mark nearest
    // to the grain does not exist yet: continue the newest at the period, as the tracking would
    // without a peak, rather than take the one before, which would put the voice late.
    const double newest = marks[(size_t) ((markWriteIndex - 1) & markMask)];
    const double period = juce::jlimit (shortestMarkPeriod, longestMarkPeriod, (double) analysisPeriod);
    if (position - newest > 0.5 * period)
        return newest + period * std::floor ((position - newest) / period + 0.5);

    double best = position;
    double bestDistance = 1.0e300;
    for (int m = 1; m <= scanned; ++m)
    {
        const double mark = marks[(size_t) ((markWriteIndex - m) & markMask)];
        const double distance = std::abs (mark - position);
        if (distance < bestDistance)
        {
            best = mark;
            bestDistance = distance;
        }
        else if (mark < position)
        {
            break; // the marks only get older from here
        }
    }
    return best;
}

void PitchShifter::scheduleGrains (Voice& voice, float period, double horizon, juce::int64 n) noexcept
{
    // Most samples start no grain: decide that without leaving the sample loop.
    if (voice.nextGrainPosition > horizon)
        return;
    scheduleDueGrains (voice, period, horizon, n);
}

void PitchShifter::scheduleDueGrains (Voice& voice, float period, double horizon, juce::int64 n) noexcept
{
    const double backlog = 2.0 * maxPeriodSamples;
    if (horizon - backlog > voice.nextGrainPosition)
        voice.nextGrainPosition = horizon - maxPeriodSamples;

    const auto hop = juce::jlimit (shortestHop, longestHop, period);
    for (int grains = 0; grains < maxGrainsPerCall && voice.nextGrainPosition <= horizon; ++grains)
    {
        // Steer the level: the logarithm of the gain moves towards the one that matches the
        // voice's power to the input's, with a time constant of its own.
        // Only while the levels hold still (both stages of each follower agree): across a sudden
        // change of level the voice's grains lag the dry path by a fraction of a period, and a
        // gain steered by that would move the voice's level steps in time.
        const auto steady = [] (float fast, float slow)
        { return fast < levelSteadyRatio * slow && slow < levelSteadyRatio * fast; };
        if (voiceActive && inputLevelPower > levelPowerFloor && voice.outputPower > levelPowerFloor &&
            steady (inputLevelRipple, inputLevelPower) && steady (voice.outputRipple, voice.outputPower))
        {
            // The step is small (a quarter at most): the series of exp to the square is enough.
            const double step =
                0.5 * (double) hop * levelAdaptPerSample *
                juce::jlimit (-1.0, 1.0, std::log ((double) inputLevelPower / (double) voice.outputPower));
            voice.levelGain = juce::jlimit (lowestLevelGain, highestLevelGain,
                                            voice.levelGain * (1.0 + step * (1.0 + 0.5 * step)));
        }
        const double position = voice.nextGrainPosition;
        synthesiseGrain (voice, position, nearestMark (position - pulseOffset) + pulseOffset, hop, n);
        voice.lastGrainSample = n;
        voice.nextGrainPosition = position + hop;
    }
}

void PitchShifter::synthesiseGrain (Voice& voice, double position, double mark, float synthesisHop,
                                    juce::int64 n) noexcept
{
#if VELQUIST_WIDE_CODE
    if (wideCode)
        return synthesiseGrainWide (voice, position, mark, synthesisHop, n);
#endif
    windowAndAddGrain (voice, position, mark, synthesisHop, n);
}

#if VELQUIST_WIDE_CODE
VELQUIST_WIDE_ENTRY void PitchShifter::synthesiseGrainWide (Voice& voice, double position, double mark,
                                                            float synthesisHop, juce::int64 n) noexcept
{
    windowAndAddGrain (voice, position, mark, synthesisHop, n);
}
#endif

void PitchShifter::windowAndAddGrain (Voice& voice, double position, double mark, float synthesisHop,
                                      juce::int64 n) noexcept
{
    const auto ps = (double) synthesisHop;
    const auto pa = (double) analysisPeriod;

    // The left half reaches back one analysis period (never past the latency's budget); the
    // right half makes the whole grain about 1.4 target periods, and at least symmetric. A
    // lowered voice's grain is tapered instead (taperedWindow).
    // Raised formants read the source faster: the period's reach is measured in source time,
    // or a grain would hold more than one source period on either side, each squeezed to a
    // fraction of the output period, and at twice the speed the voice would repeat every
    // half period, an octave up.
    const double sourcePeriod = formantRatio > 1.0f ? pa / (double) formantRatio : pa;
    const juce::int64 centre = roundHalfAway (position);
    const double frac = position - (double) centre;

    const auto tapered = taperedWindow (ps / pa, sourcePeriod, frac);
    auto left = tapered.left, right = tapered.right;
    if (!tapered.tapered)
    {
        left = roundHalfAway (juce::jmax (grainLeftShare * ps, sourcePeriod));
        left = left < minGrainHalf ? minGrainHalf : juce::jmin (left, (juce::int64) maxPeriodSamples);
        right = juce::jmax (left, ceilToInt (grainSpanShare * ps) - left);
    }
    const auto length = (size_t) (left + right + 1);
    jassert (length <= grainWindow.size());

    // Far downward shifts thin out the voice: a comb at the target period brings body back.
    const double overlap = juce::jlimit (0.0, 1.0, (ps / pa - emphasisStartRatio) / emphasisRampRatio);
    const double emphasis = maxEmphasis * overlap;
    const double emphasisNorm = std::sqrt (1.0 + emphasis * emphasis / 2.0);

    const double emphasisScale = 2.0 * pi / ps;

    double* const window = grainWindow.data();
    double* const emphasisGain = grainEmphasis.data();
    float* const source = alignedStart (grainSource);

    // u = g - left - frac runs in unit steps, so every cosine is a rotating phasor; the left half
    // (u < 0) and the right half have their own scale.
    auto offset = [left, frac] (size_t g) { return (double) ((juce::int64) g - left) - frac; };
    if (tapered.tapered)
    {
        fillTaperedWindow (tapered, frac, length);
    }
    else
    {
        const double leftScale = pi / (double) left;
        const double rightScale = pi / (double) right;
        const size_t split = (size_t) left + (-frac < 0.0 ? 1 : 0);
        fillCosine (window, split, grainSteps.leftHalf, leftScale,
                    [&] (size_t g) { return offset (g) * leftScale; });
        fillCosine (window + split, length - split, grainSteps.rightHalf, rightScale,
                    [&] (size_t g) { return offset (split + g) * rightScale; });
    }
    if (emphasis > 0.0)
        fillCosine (emphasisGain, length, grainSteps.emphasis, emphasisScale,
                    [&] (size_t g) { return emphasisScale * offset (g); });

    const double available = (double) (n - readMarginSamples) - mark;
    const double wrapPeriod = juce::jmax ((double) minGrainHalf, pa);
    const double blendSpan = blendShare * wrapPeriod;
    const auto ratio = (double) formantRatio;
    const CubicSegment* const segments = segmentRing.data();

    // s = ratio * u only grows along the grain, so the reads that need neither a period wrap
    // nor the blend form a prefix. There four reads at a time are worked out without branches or
    // calls, and their segments evaluated side by side.
    size_t plain = length;
    while (plain > 0)
    {
        const double s = ratio * offset (plain - 1);
        if (s <= available && !(available - s < blendSpan))
            break;
        --plain;
    }
    const int first = (int) -left;
    int r = 0;
#if VELQUIST_SSE2
    {
        const __m128d markV = _mm_set1_pd (mark), ratioV = _mm_set1_pd (ratio);
        const __m128d fracV = _mm_set1_pd (frac), shiftV = _mm_set1_pd (roundingShift);
        const __m128d oneV = _mm_set1_pd (1.0), twoV = _mm_set1_pd (2.0);
        const __m128i maskV = _mm_set1_epi32 ((int) ringMask);
        __m128d step = _mm_set_pd ((double) (first + 1), (double) first); // exact integers
        auto below = [&] (__m128d read)
        {
            const __m128d nearest = _mm_sub_pd (_mm_add_pd (read, shiftV), shiftV);
            return _mm_sub_pd (nearest, _mm_and_pd (_mm_cmpgt_pd (nearest, read), oneV));
        };
        for (; r + 4 <= (int) plain; r += 4)
        {
            const __m128d read0 = _mm_add_pd (markV, _mm_mul_pd (ratioV, _mm_sub_pd (step, fracV)));
            step = _mm_add_pd (step, twoV);
            const __m128d read1 = _mm_add_pd (markV, _mm_mul_pd (ratioV, _mm_sub_pd (step, fracV)));
            step = _mm_add_pd (step, twoV);
            const __m128d below0 = below (read0), below1 = below (read1);
            const __m128 t = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (read0, below0)),
                                            _mm_cvtpd_ps (_mm_sub_pd (read1, below1)));
            const __m128i bits0 =
                _mm_shuffle_epi32 (_mm_castpd_si128 (_mm_add_pd (below0, shiftV)), _MM_SHUFFLE (2, 0, 2, 0));
            const __m128i bits1 =
                _mm_shuffle_epi32 (_mm_castpd_si128 (_mm_add_pd (below1, shiftV)), _MM_SHUFFLE (2, 0, 2, 0));
            const __m128i index = _mm_and_si128 (_mm_unpacklo_epi64 (bits0, bits1), maskV);

            static_assert (sizeof (CubicSegment) == 4 * sizeof (float), "one segment is one register");
            // Four segments side by side, turned into one register per coefficient.
            __m128 p1 = _mm_loadu_ps (reinterpret_cast<const float*> (segments + _mm_cvtsi128_si32 (index)));
            __m128 c1 = _mm_loadu_ps (
                reinterpret_cast<const float*> (segments + _mm_cvtsi128_si32 (_mm_shuffle_epi32 (index, 1))));
            __m128 c2 = _mm_loadu_ps (
                reinterpret_cast<const float*> (segments + _mm_cvtsi128_si32 (_mm_shuffle_epi32 (index, 2))));
            __m128 c3 = _mm_loadu_ps (
                reinterpret_cast<const float*> (segments + _mm_cvtsi128_si32 (_mm_shuffle_epi32 (index, 3))));
            _MM_TRANSPOSE4_PS (p1, c1, c2, c3);
            const __m128 value = _mm_add_ps (
                p1, _mm_mul_ps (t, _mm_add_ps (c1, _mm_mul_ps (t, _mm_add_ps (c2, _mm_mul_ps (t, c3))))));
            _mm_storeu_ps (source + r, value);
        }
    }
#endif
    for (; r < (int) plain; ++r)
    {
        const double read = mark + ratio * ((double) (first + r) - frac);
        const double nearest = (read + roundingShift) - roundingShift;
        const double below = nearest > read ? nearest - 1.0 : nearest;
        const auto t = (float) (read - below);
        const auto& segment = segments[bitsOf (below + roundingShift) & ringMask];
        source[r] = segment.p1 + t * (segment.c1 + t * (segment.c2 + t * segment.c3));
    }

    for (size_t g = plain; g < length; ++g)
    {
        const double u = offset (g);

        // Never read samples that have not arrived: repeat whole periods instead.
        double s = ratio * u;
        if (s > available)
            s -= wrapPeriod * (double) ceilToInt ((s - available) / wrapPeriod);

        float a = interpolate (segments, mark + s);
        const double headroom = available - s;
        if (headroom < blendSpan)
        {
            // Near the newest data, blend smoothly towards the same place one period earlier.
            const auto beta = (float) (headroom / blendSpan);
            const float earlier = interpolate (segments, mark + s - wrapPeriod);
            a = earlier + (3.0f - 2.0f * beta) * beta * beta * (a - earlier);
        }
        source[g] = a;
    }

    // A grain cut around a waveform peak carries the window-weighted mean of its source, the
    // same in every grain of a steady voice: overlap-added, that is a DC offset of the voice.
    // Each grain goes in without its own mean. The cosines become window and emphasis here.
    if (emphasis > 0.0)
        for (size_t g = 0; g < length; ++g)
            source[g] = (float) ((double) source[g] * (1.0 + emphasis * emphasisGain[g]) / emphasisNorm);
    float* const weight = alignedStart (grainWeight);
    float weighted = 0.0f, weights = 0.0f;
    size_t g = 0;
    // The sums run in four lanes, each over every fourth value, joined pairwise; the weights
    // are formed four at a time in the same pass.
    constexpr size_t sumLanes = 4;
    auto formWeights = [window, weight] (size_t from)
    {
        for (size_t l = 0; l < sumLanes; ++l)
            weight[from + l] = (float) (0.5 + 0.5 * window[from + l]);
    };
#if JUCE_USE_SIMD
    using FloatVec = juce::dsp::SIMDRegister<float>;
    if constexpr (FloatVec::size() == sumLanes && bufferAlignment % FloatVec::SIMDRegisterSize == 0)
    {
        FloatVec sumAW = FloatVec::expand (0.0f), sumW = FloatVec::expand (0.0f);
        for (; g + sumLanes <= length; g += sumLanes)
        {
            formWeights (g);
            const FloatVec w = FloatVec::fromRawArray (weight + g);
            sumAW = sumAW + w * FloatVec::fromRawArray (source + g);
            sumW = sumW + w;
        }
        weighted = (sumAW.get (0) + sumAW.get (1)) + (sumAW.get (2) + sumAW.get (3));
        weights = (sumW.get (0) + sumW.get (1)) + (sumW.get (2) + sumW.get (3));
    }
    else
#endif
    {
        float laneAW[sumLanes] = {}, laneW[sumLanes] = {};
        for (; g + sumLanes <= length; g += sumLanes)
        {
            formWeights (g);
            for (size_t l = 0; l < sumLanes; ++l)
            {
                laneAW[l] += weight[g + l] * source[g + l];
                laneW[l] += weight[g + l];
            }
        }
        weighted = (laneAW[0] + laneAW[1]) + (laneAW[2] + laneAW[3]);
        weights = (laneW[0] + laneW[1]) + (laneW[2] + laneW[3]);
    }
    for (; g < length; ++g)
    {
        weight[g] = (float) (0.5 + 0.5 * window[g]);
        weighted += source[g] * weight[g];
        weights += weight[g];
    }
    const float grainMean = weights > 0.0f ? weighted / weights : 0.0f;

    // The window sum repeats every grain and dips between grains: dividing by it as it stands
    // would raise the troughs of every period by the same gain, a pitch-synchronous modulation
    // that leaves DC and infrasound in the voice. Its mean over a hop, the window's area over
    // the hop, is as smooth as the grain train itself; each grain is divided by it here, with
    // the voice's level gain.
    const auto gain = (float) (weights > 0.0f ? voice.levelGain * ps / (double) weights : 0.0);

    // The grain lands in contiguous runs of the rings: two at most, unless a rate far above
    // 192 kHz makes the grain longer than the rings.
    auto overlapAdd = [&] (size_t ringStart, size_t grainStart, size_t count)
    {
        float* const accumulator = voice.accumulator.data() + ringStart;
        const float* const w = weight + grainStart;
        const float* const a = source + grainStart;
        for (size_t i = 0; i < count; ++i)
        {
            accumulator[i] += (a[i] - grainMean) * (w[i] * gain);
        }
    };
    for (size_t done = 0, slot = ringIndex (centre - left); done < length; slot = 0)
    {
        const size_t count = juce::jmin (length - done, (size_t) ringLength - slot);
        overlapAdd (slot, done, count);
        done += count;
    }
}

// Lowered, the output's harmonics fall between the source's, and a grain's spectrum there is the
// source's harmonics blended by the transform of its window. Two Hann halves a source period
// long blend each neighbouring pair nearly linearly, which flattens the formants' peaks: a voice
// taken 5 semitones down lay 0.2 dB further from the same vowel sung there than the input did.
// A flat top between cosine tapers, its copies a source period apart adding up to one, still
// gives each source harmonic exactly, and with shorter tapers blends more like a band-limited
// interpolation, which follows the envelope. The tapers shorten as the voice goes down.
PitchShifter::TaperedWindow PitchShifter::taperedWindow (double lowering, double sourcePeriod,
                                                         double frac) const noexcept
{
    TaperedWindow shape;
    if (!(lowering > 1.0))
        return shape;
    const double shortening = juce::jmin (1.0, (lowering - 1.0) / (fullTaperLowering - 1.0));
    const double taperShare = 1.0 - (1.0 - loweredTaperShare) * shortening;
    double half = 0.5 * (1.0 + taperShare) * sourcePeriod;
    double flat = 0.5 * (1.0 - taperShare) * sourcePeriod;
    // Grains that stay on their marks still centre their flat top on the pulse: the tapers then
    // fall between pulses. The shift grows with the tapers' shortening, so a voice going from
    // above its target to below it keeps its sound.
    double centre = shortening * juce::jlimit (-0.5 * sourcePeriod, 0.5 * sourcePeriod, taperCentre);

    // Never past the latency's budget: a window that reaches further back is narrowed whole.
    const double reach = half - centre;
    if (reach > (double) maxPeriodSamples)
    {
        const double narrowing = (double) maxPeriodSamples / reach;
        half *= narrowing;
        flat *= narrowing;
        centre *= narrowing;
    }
    // Every sample of the grain within the window's support: the offset of sample g from the
    // grain's centre is g - left - frac.
    shape.left = floorToInt (half - centre - frac);
    shape.right = floorToInt (half + centre + frac);
    if (shape.left < minGrainHalf || shape.right < minGrainHalf)
        return shape;
    shape.tapered = true;
    shape.centre = centre;
    shape.flat = flat;
    shape.taper = half - flat;
    return shape;
}

void PitchShifter::fillTaperedWindow (const TaperedWindow& shape, double frac, size_t length) noexcept
{
    // As the Hann halves, cosines that become weights 0.5 + 0.5 cos: the flat top is cos 0.
    double* const window = grainWindow.data();
    const double scale = pi / shape.taper;
    const auto offset = [&] (size_t g)
    { return (double) ((juce::int64) g - shape.left) - frac - shape.centre; };
    const auto firstFrom = [&] (double at)
    {
        return (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) length,
                                      ceilToInt (at + (double) shape.left + frac + shape.centre));
    };
    const size_t topStart = firstFrom (-shape.flat);
    const size_t topEnd = juce::jmax (topStart, firstFrom (shape.flat));
    fillCosine (window, topStart, grainSteps.leftHalf, scale,
                [&] (size_t g) { return (offset (g) + shape.flat) * scale; });
    std::fill (window + topStart, window + topEnd, 1.0);
    fillCosine (window + topEnd, length - topEnd, grainSteps.rightHalf, scale,
                [&] (size_t g) { return (offset (topEnd + g) - shape.flat) * scale; });
}

forcedinline void PitchShifter::writeInputs (juce::int64 n, const float* input, int count) noexcept
{
    jassert (count <= inputRunLength);
    // The run after the three samples before it, in one array, so that the coefficients below
    // are worked out for the whole run in loops that vectorise.
    std::array<float, inputRunLength + 3> x;
    for (int k = 0; k < 3; ++k)
        x[(size_t) k] = inputRing[ringIndex (n - 3 + k)];
    for (int k = 0; k < count; ++k)
    {
        // A non-finite sample would stay in every grain that reads it.
        const float v = input[k];
        x[(size_t) k + 3] = std::isfinite (v) ? v : 0.0f;
    }

    // Catmull-Rom through samples m - 3 .. m: the segment that starts at m - 2. Grains never read
    // past the sample three before the present, so every segment they need is complete.
    std::array<float, inputRunLength> c1, c2, c3;
    for (size_t k = 0; k < (size_t) count; ++k)
    {
        const float p0 = x[k], p1 = x[k + 1], p2 = x[k + 2], p3 = x[k + 3];
        c1[k] = 0.5f * (p2 - p0);
        c2[k] = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
        c3[k] = 1.5f * (p1 - p2) + 0.5f * (p3 - p0);
    }
    const size_t inputStart = ringIndex (n), segmentStart = ringIndex (n - 2);
    if (inputStart + (size_t) count <= (size_t) ringLength &&
        segmentStart + (size_t) count <= (size_t) ringLength)
    {
        // Away from the rings' ends, runs of slots without masking.
        float* const in = inputRing.data() + inputStart;
        CubicSegment* const segments = segmentRing.data() + segmentStart;
        for (size_t k = 0; k < (size_t) count; ++k)
        {
            in[k] = x[k + 3];
            segments[k] = { x[k + 1], c1[k], c2[k], c3[k] };
        }
        return;
    }
    for (int k = 0; k < count; ++k)
    {
        inputRing[ringIndex (n + k)] = x[(size_t) k + 3];
        segmentRing[ringIndex (n + k - 2)] = { x[(size_t) k + 1], c1[(size_t) k], c2[(size_t) k],
                                               c3[(size_t) k] };
    }
}

} // namespace velquist
