#include "VocalFxChain.h"

#include "FastTanh.h"
#include "SampleRates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The per-sample filter steps of JUCE's IIR filter are not inlined on their own; inlining
// them into these loops saves a call and an order check per sample and changes no result.
#if defined(__GNUC__) || defined(__clang__)
#define VELQUIST_INLINE_CALLEES __attribute__ ((flatten))
#else
#define VELQUIST_INLINE_CALLEES
#endif

namespace velquist
{

namespace
{
using Coefficients = juce::dsp::IIR::Coefficients<float>;

constexpr int minimumBlockCapacity = 2048;

// No corner may sit above this fraction of the rate, so the designs stay valid at low rates.
constexpr double maxCornerFraction = 0.42;

constexpr float butterworthQ = 0.707f;

constexpr double compAttackSeconds = 0.007;
constexpr double compReleaseSeconds = 0.095;
constexpr double deEssAttackSeconds = 0.002;
constexpr double deEssReleaseSeconds = 0.045;
constexpr double delayGlideSeconds = 0.05;

constexpr double deEssBandHz = 6800.0;
constexpr float deEssBandQ = 1.3f;
constexpr double deEssSplitHz = 5400.0;
constexpr float deEssMinBandLevel = 0.006f; // below this the band is too quiet to count as sibilance

constexpr float toneLowHz = 230.0f;
constexpr float toneLowQ = 0.8f;
constexpr float tonePresenceHz = 3200.0f;
constexpr float tonePresenceQ = 1.0f;
constexpr double toneAirHz = 9500.0;

constexpr float tubeDcBlockHz = 28.0f;
// Where x + 0.14 x^2 has its minimum: the Tube Warmth curve's negative extreme.
constexpr float tubeTurnInput = -1.0f / (2.0f * 0.14f);
constexpr double tapeLowPassHz = 11500.0;
constexpr float radioHighPassHz = 440.0f;
constexpr double radioLowPassHz = 3300.0;
constexpr float radioQ = 0.85f;

constexpr float delayFeedbackLowPassHz = 3400.0f;
constexpr float reverbSendHighPassHz = 240.0f;

// The compressor's level and gain in nepers: a natural logarithm and exponential cost about
// half of log10 and pow, once a sample while the voice is over the knee.
constexpr float decibelsPerNeper = 8.68588963806503655f; // 20 / ln 10
constexpr float nepersPerDecibel = 0.11512925464970229f; // ln 10 / 20

constexpr float activeAbove = 0.01f;       // tone (its magnitude), de-esser and compressor
constexpr float spaceActiveAbove = 0.005f; // doubler, delay and reverb
constexpr float toneRedesignStep = 0.01f;

constexpr double minimumTempoBpm = 40.0;
constexpr double maximumTempoBpm = 300.0;
constexpr double defaultTempoBpm = 120.0;

constexpr int doublerLineLength = 4096;
constexpr double twoPi = 6.283185307179586;
constexpr double doublerStepAPerSample = 4.272566008882119; // 2 pi x 0.68 Hz, divided by the rate
constexpr double doublerStepBPerSample = 5.717698629533424; // 2 pi x 0.91 Hz, divided by the rate
constexpr float doublerVoiceGain = 0.48f;

constexpr double echoLineSeconds = 2.5;
constexpr int minimumEchoLineLength = 4096;
constexpr float minimumEchoSamples = 64.0f;
constexpr int echoReadMargin = 4;
constexpr float echoFeedback = 0.34f;
constexpr float echoWetGain = 0.45f;

constexpr double preDelaySeconds = 0.02;
constexpr int minimumPreDelayLength = 128;
constexpr float reverbWetGain = 0.55f;

constexpr float limiterKnee = 0.92f;
constexpr float limiterRange = 0.07f; // the output approaches knee + range and never passes it
constexpr float limiterCeiling = limiterKnee + limiterRange;

/** One-pole follower coefficient for time constant T: T x fs in double, the rest in float. */
float followerCoefficient (double timeSeconds, double fs) noexcept
{
    return 1.0f - std::exp (-1.0f / (float) (timeSeconds * fs));
}

float cornerBelowLimit (double hz, double fs) noexcept
{
    return (float) std::min (maxCornerFraction * fs, hz);
}

void setDesign (StereoBiquad& pair, const Coefficients::Ptr& design)
{
    pair.setDesign (*design);
}

float follow (float current, float input, float risingCoeff, float fallingCoeff) noexcept
{
    return current + (input - current) * (input > current ? risingCoeff : fallingCoeff);
}

/** std::max (x, floor), NaN x included, as a select on the bit patterns: a float select
    here would become a branch, which keeps the saturation loop from vectorising. */
float maxOfBits (float x, float floor) noexcept
{
    std::uint32_t xBits, floorBits;
    std::memcpy (&xBits, &x, sizeof (x));
    std::memcpy (&floorBits, &floor, sizeof (floor));
    const auto below = (std::uint32_t) - (std::int32_t) (x < floor);
    const std::uint32_t heldBits = (floorBits & below) | (xBits & ~below);
    float held;
    std::memcpy (&held, &heldBits, sizeof (held));
    return held;
}

/** Wraps any finite position into [0, length) of a circular line. */
double wrapPosition (double position, double length) noexcept
{
    while (position < 0.0)
        position += length;
    while (position >= length)
        position -= length;
    return position;
}

/** Linear interpolation between neighbours of a circular line of the given length at a
    wrapped position. The position is non-negative and below the length, so the signed
    conversions give the values of the unsigned ones without their extra steps. */
float readWrapped (const float* line, int length, double position) noexcept
{
    const auto whole = (std::int64_t) position;
    const auto i = (size_t) whole;
    const auto f = (float) (position - (double) whole);
    const auto next = (i + 1 == (size_t) length) ? 0 : i + 1;
    return (1.0f - f) * line[i] + f * line[next];
}

/** Linear interpolation in a doubler line at the write index less a tap. Every tap lies
    between 70 samples (8.8 ms at the lowest rate) and 3687 (19.2 ms at the highest), so the
    position lies within one line length below the line's end: one wrap at most, and only
    upwards, which gives exactly what the general wrap gives. */
float readDoubler (const float* line, double position) noexcept
{
    static_assert (0.0192 * highestServedSampleRate < (double) doublerLineLength);
    if (position < 0.0)
        position += (double) doublerLineLength;
    return readWrapped (line, doublerLineLength, position);
}

} // namespace

VocalFxChain::VocalFxChain() = default;

void VocalFxChain::resetFilters() noexcept
{
    for (auto* pair :
         { &passAFilters.toneLowPeak, &passAFilters.tonePresence, &passAFilters.toneAirShelf,
           &passAFilters.radioHighPass, &passAFilters.radioLowPass, &passBFilters.tubeDcBlock,
           &passBFilters.tapeLowPass, &passBFilters.delayFeedbackLowPass, &passBFilters.reverbSendHighPass })
        pair->reset();
    passAFilters.deEss.reset();
}

void VocalFxChain::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = servedSampleRate (newSampleRate);
    const double fs = sampleRate;

    compAttackCoeff = followerCoefficient (compAttackSeconds, fs);
    compReleaseCoeff = followerCoefficient (compReleaseSeconds, fs);
    deEssAttackCoeff = followerCoefficient (deEssAttackSeconds, fs);
    deEssReleaseCoeff = followerCoefficient (deEssReleaseSeconds, fs);

    resetFilters();

    passAFilters.deEss.setDesigns (
        *Coefficients::makeBandPass (fs, cornerBelowLimit (deEssBandHz, fs), deEssBandQ),
        *Coefficients::makeHighPass (fs, cornerBelowLimit (deEssSplitHz, fs), butterworthQ));
    setDesign (passBFilters.tubeDcBlock, Coefficients::makeHighPass (fs, tubeDcBlockHz, butterworthQ));
    setDesign (passBFilters.tapeLowPass,
               Coefficients::makeLowPass (fs, cornerBelowLimit (tapeLowPassHz, fs), butterworthQ));
    setDesign (passAFilters.radioHighPass, Coefficients::makeHighPass (fs, radioHighPassHz, radioQ));
    setDesign (passAFilters.radioLowPass,
               Coefficients::makeLowPass (fs, cornerBelowLimit (radioLowPassHz, fs), radioQ));
    setDesign (passBFilters.delayFeedbackLowPass,
               Coefficients::makeLowPass (fs, delayFeedbackLowPassHz, butterworthQ));
    setDesign (passBFilters.reverbSendHighPass,
               Coefficients::makeHighPass (fs, reverbSendHighPassHz, butterworthQ));

    for (auto& line : doublerLine)
        line.assign ((size_t) doublerLineLength, 0.0f);

    delayLength = std::max (minimumEchoLineLength, (int) std::ceil (echoLineSeconds * fs));
    for (auto& line : delayLine)
        line.assign ((size_t) delayLength, 0.0f);

    reverbPreDelayLength = std::max (minimumPreDelayLength, (int) std::lround (preDelaySeconds * fs));
    for (auto& line : reverbPreDelay)
        line.assign ((size_t) reverbPreDelayLength, 0.0f);

    // Room size 0.62, damping 0.42, wet only at full width: the chain mixes the return itself.
    reverbEngine.prepare (fs);

    const int blockCapacity = std::max (minimumBlockCapacity, maxBlockSize);
    for (auto& buffer : reverbInput)
        buffer.assign ((size_t) blockCapacity, 0.0f);

    toneApplied = -99.0f;
    updateToneFilters();
    reset();
}

void VocalFxChain::reset() noexcept
{
    compEnvelope = 0.0f;
    compReductionDb = 0.0f;
    deEssBandEnvelope = 0.0f;
    deEssFullEnvelope = 0.0f;
    deEssGain = 1.0f;
    deEssReductionDb = 0.0f;

    resetFilters();

    for (auto* lines : { &doublerLine, &delayLine, &reverbPreDelay })
        for (auto& line : *lines)
            std::fill (line.begin(), line.end(), 0.0f);
    doublerWriteIndex = 0;
    delayWriteIndex = 0;
    delaySilentSamples = delayLength;
    reverbPreDelayIndex = 0;

    oversampler.reset();
    reverbEngine.reset();
}

void VocalFxChain::setParameters (float compress, float newTone, float deEsser, Character newCharacter,
                                  float doubler, float delay, DelayDivision newDelayDivision, float reverb,
                                  double newBpm)
{
    compressAmount = juce::jlimit (0.0f, 1.0f, compress);
    tone = juce::jlimit (-1.0f, 1.0f, newTone);
    deEssAmount = juce::jlimit (0.0f, 1.0f, deEsser);

    // The half-band filters hold the previous mode's signal; starting clean avoids mixing curves.
    if (newCharacter != character)
        oversampler.reset();
    character = newCharacter;

    doublerAmount = juce::jlimit (0.0f, 1.0f, doubler);
    delayAmount = juce::jlimit (0.0f, 1.0f, delay);
    delayDivision = newDelayDivision;
    reverbAmount = juce::jlimit (0.0f, 1.0f, reverb);

    bpm = (newBpm >= minimumTempoBpm && newBpm <= maximumTempoBpm) ? newBpm : defaultTempoBpm;

    // Small moves keep the old design: 0.01 of tone is inaudible, and three designs per block
    // would cost more than the filters themselves.
    if (std::abs (tone - toneApplied) > toneRedesignStep)
        updateToneFilters();
}

void VocalFxChain::updateToneFilters()
{
    const float t = tone;
    toneApplied = t;

    const float lowDb = t >= 0.0f ? -2.0f * t : 3.5f * -t;
    const float presenceDb = t >= 0.0f ? 2.8f * t : 2.2f * t;
    const float airDb = t >= 0.0f ? 5.5f * t : 4.5f * t;

    // The raw designs, which allocate nothing: this runs on the audio thread.
    using Raw = juce::dsp::IIR::ArrayCoefficients<float>;
    const double fs = sampleRate;
    passAFilters.toneLowPeak.setDesign (
        Raw::makePeakFilter (fs, toneLowHz, toneLowQ, juce::Decibels::decibelsToGain (lowDb)));
    passAFilters.tonePresence.setDesign (
        Raw::makePeakFilter (fs, tonePresenceHz, tonePresenceQ, juce::Decibels::decibelsToGain (presenceDb)));
    passAFilters.toneAirShelf.setDesign (Raw::makeHighShelf (
        fs, cornerBelowLimit (toneAirHz, fs), butterworthQ, juce::Decibels::decibelsToGain (airDb)));
}

VocalFxChain::BlockConstants VocalFxChain::makeBlockConstants() const noexcept
{
    const double fs = sampleRate;
    BlockConstants k;

    k.compThresholdDb = -6.0f - 22.0f * compressAmount;
    k.compRatio = 1.2f + 4.0f * compressAmount;
    k.compMakeUpGain = juce::Decibels::decibelsToGain (5.0f * compressAmount);
    // The knee starts 3 dB under the threshold; this level lies a safe margin under that, so
    // that skipping the level computation below it can never change a reduction.
    constexpr double kneeStartMargin = 0.999;
    k.compBelowKneeLevel =
        (float) (kneeStartMargin * std::pow (10.0, ((double) k.compThresholdDb - 3.0) / 20.0));

    k.deEssK = 0.36f - 0.2f * deEssAmount;
    k.deEssDepth = 0.72f * deEssAmount;

    double beats = 0.5; // DelayDivision::eighth, and any index that is not a known division
    if (delayDivision == DelayDivision::quarter)
        beats = 1.0;
    else if (delayDivision == DelayDivision::dottedEighth)
        beats = 0.75;
    else if (delayDivision == DelayDivision::sixteenth)
        beats = 0.25;

    float target = (float) (60.0 / bpm * beats) * (float) fs;
    const auto longest = (float) (delayLength - echoReadMargin);
    if (target > longest)
        target = longest;
    else if (target < minimumEchoSamples)
        target = minimumEchoSamples;
    k.delayTargetSamples = target;
    k.delaySmoothingCoeff = followerCoefficient (delayGlideSeconds, fs);

    k.doublerDepth = (float) (0.0022 * fs);
    k.doublerBaseA = (float) (0.011 * fs);
    k.doublerBaseB = (float) (0.017 * fs);
    k.doublerStepA = doublerStepAPerSample / fs;
    k.doublerStepB = doublerStepBPerSample / fs;
    return k;
}

void VocalFxChain::process (float* left, float* right, int numSamples) noexcept
{
#if VELQUIST_WIDE_CODE
    if (wideCode)
    {
        processWide (left, right, numSamples);
        return;
    }
#endif
    processInChunks (left, right, numSamples);
}

#if VELQUIST_WIDE_CODE
VELQUIST_WIDE_ENTRY void VocalFxChain::processWide (float* left, float* right, int numSamples) noexcept
{
    processInChunks (left, right, numSamples);
}
#endif

void VocalFxChain::processInChunks (float* left, float* right, int numSamples) noexcept
{
    // The chunk length is the reverb buffer length; before the first prepare it is zero.
    const auto capacity = (int) reverbInput[0].size();
    if (numSamples < 1 || capacity < 1)
        return;

    const auto k = makeBlockConstants();

    for (int start = 0; start < numSamples; start += capacity)
    {
        const int n = std::min (capacity, numSamples - start);
        float* l = left + start;
        float* r = right + start;

        processPassA (l, r, n, k);
        if (character != Character::clean)
            processSaturation (l, r, n);
        processPassB (l, r, n, k);
        if (reverbAmount > spaceActiveAbove)
            processReverb (l, r, n);
        processLimiter (l, r, n);
    }
}

VELQUIST_INLINE_CALLEES void VocalFxChain::processPassA (float* left, float* right, int numSamples,
                                                         const BlockConstants& k) noexcept
{
    const bool toneOn = std::abs (tone) > activeAbove;
    const bool deEssOn = deEssAmount > activeAbove;
    const bool compOn = compressAmount > activeAbove;
    const bool radioOn = character == Character::radio;

    if (!deEssOn)
        deEssReductionDb = 0.0f;
    if (!compOn)
        compReductionDb = 0.0f;
    // With every stage of the pass off, it would copy each sample onto itself.
    if (!(toneOn || deEssOn || compOn || radioOn))
        return;

    const float compSlope = 1.0f - 1.0f / k.compRatio;

    // One loop per stage, each stage in place over the chunk: the stages run in the same order
    // on every sample, so the results are those of one fused loop, but each loop keeps only its
    // own filters and followers in registers, and the compressor's calls into the maths
    // library no longer force every other stage's state out of the registers around them.
    // Local copies, so that the states can stay in registers: stores into the channels could
    // otherwise alias the members.
    if (toneOn)
    {
        auto low = passAFilters.toneLowPeak, presence = passAFilters.tonePresence,
             air = passAFilters.toneAirShelf;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto y =
                air.processSample (presence.processSample (low.processSample (makePair (left[i], right[i]))));
            left[i] = leftOf (y);
            right[i] = rightOf (y);
        }
        passAFilters.toneLowPeak = low;
        passAFilters.tonePresence = presence;
        passAFilters.toneAirShelf = air;
    }

    if (deEssOn)
    {
        auto filters = passAFilters.deEss;
        float bandEnvelope = deEssBandEnvelope, fullEnvelope = deEssFullEnvelope, gainDeEss = deEssGain;
        const float deEssAttack = deEssAttackCoeff, deEssRelease = deEssReleaseCoeff;
        const float deEssK = k.deEssK, deEssDepth = k.deEssDepth;
        for (int i = 0; i < numSamples; ++i)
        {
            float l = left[i];
            float r = right[i];
            const auto x = makePair (l, r);
            const auto [detected, high] = filters.processSample (x);
            const float band = std::max (std::abs (leftOf (detected)), std::abs (rightOf (detected)));
            const float full = std::max (std::abs (l), std::abs (r));
            bandEnvelope = follow (bandEnvelope, band, deEssAttack, deEssRelease);
            fullEnvelope = follow (fullEnvelope, full, deEssAttack, deEssRelease);

            float targetGain = 1.0f;
            const float expected = deEssK * fullEnvelope;
            if (bandEnvelope > deEssMinBandLevel && bandEnvelope > expected)
            {
                const float excess =
                    juce::jlimit (0.0f, 1.0f, (bandEnvelope - expected) / (bandEnvelope + 0.00001f));
                targetGain = 1.0f - deEssDepth * excess;
            }

            // Falling gain is the attack (2 ms), rising gain the recovery (45 ms).
            gainDeEss += (targetGain - gainDeEss) * (gainDeEss > targetGain ? deEssAttack : deEssRelease);

            const float highL = leftOf (high);
            const float highR = rightOf (high);
            left[i] = (l - highL) + gainDeEss * highL;
            right[i] = (r - highR) + gainDeEss * highR;
        }
        passAFilters.deEss = filters;
        deEssBandEnvelope = bandEnvelope;
        deEssFullEnvelope = fullEnvelope;
        deEssGain = gainDeEss;
    }

    if (compOn)
    {
        float envelope = compEnvelope, reduction = compReductionDb;
        const float compAttack = compAttackCoeff, compRelease = compReleaseCoeff;
        const float belowKnee = k.compBelowKneeLevel, thresholdDb = k.compThresholdDb;
        const float makeUpGain = k.compMakeUpGain;
        for (int i = 0; i < numSamples; ++i)
        {
            const float l = left[i];
            const float r = right[i];
            const float peak = std::max (std::abs (l), std::abs (r));
            envelope = follow (envelope, peak, compAttack, compRelease);

            // 6 dB soft knee centred on the threshold. Well below the knee the reduction is 0
            // and the gain the make-up alone, without the logarithm and the power.
            float reductionDb = 0.0f;
            float gain = makeUpGain;
            if (envelope >= belowKnee)
            {
                const float levelDb = decibelsPerNeper * std::log (std::max (envelope, 0.000001f));
                const float over = levelDb - thresholdDb;
                if (over >= 3.0f)
                    reductionDb = over * compSlope;
                else if (over > -3.0f)
                    reductionDb = (over + 3.0f) * (over + 3.0f) / 12.0f * compSlope;
                if (reductionDb != 0.0f)
                    gain = std::exp (-reductionDb * nepersPerDecibel) * makeUpGain;
            }

            reduction = reductionDb;
            left[i] = l * gain;
            right[i] = r * gain;
        }
        compEnvelope = envelope;
        compReductionDb = reduction;
    }

    if (radioOn)
    {
        auto highPass = passAFilters.radioHighPass, lowPass = passAFilters.radioLowPass;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto y = lowPass.processSample (highPass.processSample (makePair (left[i], right[i])));
            left[i] = leftOf (y);
            right[i] = rightOf (y);
        }
        passAFilters.radioHighPass = highPass;
        passAFilters.radioLowPass = lowPass;
    }

    // Only the value after the last sample is ever read.
    if (deEssOn)
        deEssReductionDb = -20.0f * std::log10 (std::max (0.1f, deEssGain));
}

void VocalFxChain::processSaturation (float* left, float* right, int numSamples) noexcept
{
    if (character == Character::tubeWarmth)
    {
        // The square term tilts the curve: even harmonics, and an offset the post-filter removes.
        // Below its turn the square would fold the curve back and then invert it, so it holds
        // the value of the turn there (a NaN still passes through as a NaN).
        oversampler.process (left, right, numSamples,
                             [] (float x)
                             {
                                 const float held = maxOfBits (x, tubeTurnInput);
                                 return fastTanh (1.25f * (held + 0.14f * held * held)) / 1.25f;
                             });
    }
    else if (character == Character::tape)
    {
        oversampler.process (left, right, numSamples, [] (float x) { return fastTanh (1.48f * x) / 1.42f; });
    }
    else
    {
        oversampler.process (left, right, numSamples, [] (float x) { return 0.65f * fastTanh (3.0f * x); });
    }
}

VELQUIST_INLINE_CALLEES void VocalFxChain::processPassB (float* left, float* right, int numSamples,
                                                         const BlockConstants& k) noexcept
{
    const bool tubeOn = character == Character::tubeWarmth;
    const bool tapeOn = character == Character::tape;
    const bool doublerOn = doublerAmount > spaceActiveAbove;
    const bool delayOn = delayAmount > spaceActiveAbove;

    const float doublerGain = doublerVoiceGain * doublerAmount;
    const float echoGain = echoWetGain * delayAmount;
    const auto target = (double) k.delayTargetSamples;
    const auto glide = (double) k.delaySmoothingCoeff;

    // The two modulation sines come from rotating phasors, started exactly from the phases at
    // each call and stepped in double: over a chunk they drift by far less than a float's
    // rounding step, so they round to the same float as a sin per sample almost always.
    double sinA = 0.0, cosA = 1.0, sinB = 0.0, cosB = 1.0;
    double rotCosA = 1.0, rotSinA = 0.0, rotCosB = 1.0, rotSinB = 0.0;
    if (doublerOn)
    {
        sinA = std::sin (doublerPhaseA);
        cosA = std::cos (doublerPhaseA);
        sinB = std::sin (doublerPhaseB);
        cosB = std::cos (doublerPhaseB);
        rotCosA = std::cos (k.doublerStepA);
        rotSinA = std::sin (k.doublerStepA);
        rotCosB = std::cos (k.doublerStepB);
        rotSinB = std::sin (k.doublerStepB);
    }

    // As in pass A, one loop per stage: each stage reads only its own sample of the stage
    // before and its own line, so this gives the bits of one fused loop with fewer values live
    // in each. Positions, phases, filters and lines in locals: the compiler cannot keep members
    // in registers across the stores into the lines.
    if (tubeOn || tapeOn)
    {
        auto filter = tubeOn ? passBFilters.tubeDcBlock : passBFilters.tapeLowPass;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto y = filter.processSample (makePair (left[i], right[i]));
            left[i] = leftOf (y);
            right[i] = rightOf (y);
        }
        (tubeOn ? passBFilters.tubeDcBlock : passBFilters.tapeLowPass) = filter;
    }

    if (doublerOn)
    {
        float* doublerLeft = doublerLine[0].data();
        float* doublerRight = doublerLine[1].data();
        int doublerWrite = doublerWriteIndex;
        double phaseA = doublerPhaseA;
        double phaseB = doublerPhaseB;
        const double stepA = k.doublerStepA, stepB = k.doublerStepB;
        const float depth = k.doublerDepth, baseA = k.doublerBaseA, baseB = k.doublerBaseB;
        for (int i = 0; i < numSamples; ++i)
        {
            const float l = left[i];
            const float r = right[i];
            const auto w = (size_t) doublerWrite;
            doublerLeft[w] = l;
            doublerRight[w] = r;

            const auto sineA = (float) sinA;
            const auto sineB = (float) sinB;
            const double nextSinA = sinA * rotCosA + cosA * rotSinA;
            cosA = cosA * rotCosA - sinA * rotSinA;
            sinA = nextSinA;
            const double nextSinB = sinB * rotCosB + cosB * rotSinB;
            cosB = cosB * rotCosB - sinB * rotSinB;
            sinB = nextSinB;
            phaseA += stepA;
            phaseB += stepB;
            if (phaseA > twoPi)
                phaseA -= twoPi;
            if (phaseB > twoPi)
                phaseB -= twoPi;

            const float tapA = sineA * depth + baseA;
            const float tapB = sineB * depth + baseB;
            const float voiceA = readDoubler (doublerLeft, (double) doublerWrite - (double) tapA);
            const float voiceB = readDoubler (doublerRight, (double) doublerWrite - (double) tapB);
            doublerWrite = doublerWrite + 1 == doublerLineLength ? 0 : doublerWrite + 1;

            // Cross-fed: each side hears the other side's voice, late and slowly detuned.
            left[i] = l + doublerGain * voiceB;
            right[i] = r + doublerGain * voiceA;
        }
        doublerWriteIndex = doublerWrite;
        doublerPhaseA = phaseA;
        doublerPhaseB = phaseB;
    }

    {
        float* echoLeft = delayLine[0].data();
        float* echoRight = delayLine[1].data();
        const int echoLength = delayLength;
        int echoWrite = delayWriteIndex;
        double smoothed = delaySmoothedSamples;
        // A step that leaves the echo time where it is leaves it there for good while the target
        // holds: the glide can skip its chain of additions for the whole call.
        const bool glideSettled = smoothed + (target - smoothed) * glide == smoothed;
        if (delayOn)
        {
            auto feedbackLowPass = passBFilters.delayFeedbackLowPass;
            for (int i = 0; i < numSamples; ++i)
            {
                const float l = left[i];
                const float r = right[i];
                if (!glideSettled)
                    smoothed += (target - smoothed) * glide;
                const auto w = (size_t) echoWrite;
                // Both lines have the same length, so one wrapped position serves both.
                const double readPosition = wrapPosition ((double) echoWrite - smoothed, (double) echoLength);
                const float echoL = readWrapped (echoLeft, echoLength, readPosition);
                const float echoR = readWrapped (echoRight, echoLength, readPosition);

                // Ping-pong: the mono sum enters the left line only; each line feeds the other.
                const auto fed = feedbackLowPass.processSample (
                    makePair (0.5f * (l + r) + echoFeedback * echoR, echoFeedback * echoL));
                echoLeft[w] = leftOf (fed);
                echoRight[w] = rightOf (fed);
                echoWrite = echoWrite + 1 == echoLength ? 0 : echoWrite + 1;

                left[i] = l + echoGain * echoL;
                right[i] = r + echoGain * echoR;
            }
            passBFilters.delayFeedbackLowPass = feedbackLowPass;
            delaySilentSamples = 0;
        }
        else
        {
            // Coming back, the echo starts from silence: a state kept from the moment it went
            // off would ring into the lines and be heard an echo time later, again and again.
            if (delaySilentSamples == 0)
                passBFilters.delayFeedbackLowPass.reset();
            if (!glideSettled)
                for (int i = 0; i < numSamples; ++i)
                    smoothed += (target - smoothed) * glide;
            // Silence into the lines until every slot holds it; after that, writing it again
            // changes nothing, and only the position moves on.
            if (delaySilentSamples < echoLength)
            {
                for (int i = 0; i < numSamples; ++i)
                {
                    const auto w = (size_t) echoWrite;
                    echoLeft[w] = 0.0f;
                    echoRight[w] = 0.0f;
                    echoWrite = echoWrite + 1 == echoLength ? 0 : echoWrite + 1;
                }
                delaySilentSamples = std::min (echoLength, delaySilentSamples + numSamples);
            }
            else
            {
                echoWrite = (int) (((juce::int64) echoWrite + numSamples) % echoLength);
            }
        }
        delayWriteIndex = echoWrite;
        delaySmoothedSamples = smoothed;
    }

    // The send runs even while the reverb is off, so switching it on finds a filled pre-delay.
    {
        float* preDelayLeft = reverbPreDelay[0].data();
        float* preDelayRight = reverbPreDelay[1].data();
        float* sendLeft = reverbInput[0].data();
        float* sendRight = reverbInput[1].data();
        const int preDelayLength = reverbPreDelayLength;
        int preDelayIndex = reverbPreDelayIndex;
        // The pre-delay swaps this chunk into its lines and the samples it held into the
        // send, a run at a time up to the lines' end; the high-pass then filters the send.
        for (int i = 0; i < numSamples;)
        {
            const int run = std::min (numSamples - i, preDelayLength - preDelayIndex);
            float* atLeft = preDelayLeft + preDelayIndex;
            float* atRight = preDelayRight + preDelayIndex;
            // Four separate buffers: plain copies.
            std::copy (atLeft, atLeft + run, sendLeft + i);
            std::copy (left + i, left + i + run, atLeft);
            std::copy (atRight, atRight + run, sendRight + i);
            std::copy (right + i, right + i + run, atRight);
            i += run;
            preDelayIndex += run;
            if (preDelayIndex == preDelayLength)
                preDelayIndex = 0;
        }
        auto sendHighPass = passBFilters.reverbSendHighPass;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto sent = sendHighPass.processSample (makePair (sendLeft[i], sendRight[i]));
            sendLeft[i] = leftOf (sent);
            sendRight[i] = rightOf (sent);
        }
        reverbPreDelayIndex = preDelayIndex;
        passBFilters.reverbSendHighPass = sendHighPass;
    }
}

void VocalFxChain::processReverb (float* left, float* right, int numSamples) noexcept
{
    float* sendLeft = reverbInput[0].data();
    float* sendRight = reverbInput[1].data();
    reverbEngine.processStereo (sendLeft, sendRight, numSamples);

    const float gain = reverbWetGain * reverbAmount;
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] += gain * sendLeft[i];
        right[i] += gain * sendRight[i];
    }
}

void VocalFxChain::processLimiter (float* left, float* right, int numSamples) noexcept
{
    // Most chunks stay under the knee. The magnitudes' bit patterns order as the magnitudes do
    // (a NaN's above every number), and their integer maximum vectorises where the loop
    // below, with its rare tanh, cannot: a chunk found under the knee is left as it is.
    std::uint32_t kneeBits, peakBits = 0;
    std::memcpy (&kneeBits, &limiterKnee, sizeof (kneeBits));
    for (int i = 0; i < numSamples; ++i)
    {
        std::uint32_t l, r;
        std::memcpy (&l, left + i, sizeof (l));
        std::memcpy (&r, right + i, sizeof (r));
        peakBits = std::max (peakBits, std::max (l & 0x7fffffffu, r & 0x7fffffffu));
    }
    if (peakBits <= kneeBits)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        const float m = std::max (std::abs (left[i]), std::abs (right[i]));
        if (m > limiterKnee)
        {
            // Linked: both sides get the same gain, so the stereo image does not shift.
            const float gain =
                (limiterKnee + limiterRange * std::tanh ((m - limiterKnee) / limiterRange)) / m;
            // The product can land one rounding step above the ceiling for large peaks.
            left[i] = juce::jlimit (-limiterCeiling, limiterCeiling, left[i] * gain);
            right[i] = juce::jlimit (-limiterCeiling, limiterCeiling, right[i] * gain);
        }
    }
}

} // namespace velquist
