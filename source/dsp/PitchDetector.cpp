#include "PitchDetector.h"

#include <algorithm>
#include <cmath>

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
constexpr double fallbackSampleRate = 48000.0;
constexpr double highRateThreshold = 60000.0;
constexpr int baseWindowLength = 1024;
constexpr int baseHop = 128;
constexpr int baseFftOrder = 11; // 2^11 = 2 x the 1024-sample window

// Band-limits the input to where a sung fundamental and its first formant live: rumble and
// sibilance only add false minima to the difference function.
constexpr float prefilterHighPassHz = 75.0f;
constexpr float prefilterLowPassHz = 3200.0f;
constexpr float prefilterQ = 0.707f;

constexpr int smallestLag = 8;
constexpr double silentEnergy = 1e-10;
constexpr double levelFloor = 1e-6; // -120 dBFS
constexpr double runningSumFloor = 1e-12;

constexpr float absoluteThreshold = 0.16f;
constexpr float fallbackStartValue = 10.0f;

// A lag more than this far from the previous period counts as an octave jump.
constexpr float octaveJumpAbove = 1.75f;
constexpr float octaveJumpBelow = 0.58f;
constexpr float guardSearchBelow = 0.85f;
constexpr float guardSearchAbove = 1.18f;
constexpr float guardGoodMinimum = 0.36f;
constexpr float guardMarginOverCandidate = 0.12f;

constexpr float clarityLimit = 0.36f;
// Breath and fricatives cross zero far more often than any sung fundamental with its formants.
constexpr double noisyZeroCrossingRateHz = 2400.0;
constexpr float noisyClarityLimit = 0.18f;

// Silent or unclear frames for longer than this forget the previous period.
constexpr int failuresBeforeForgetting = 8;
} // namespace

PitchDetector::PitchDetector()
{
    prepare (fallbackSampleRate);
}

void PitchDetector::prepare (double newSampleRate)
{
    sampleRate =
        (std::isfinite (newSampleRate) && newSampleRate > 8000.0) ? newSampleRate : fallbackSampleRate;

    const bool highRate = sampleRate > highRateThreshold;
    windowLength = highRate ? 2 * baseWindowLength : baseWindowLength;
    frameLength = 2 * windowLength;
    hop = highRate ? 2 * baseHop : baseHop;
    fft = juce::dsp::FFT (highRate ? baseFftOrder + 1 : baseFftOrder);

    // Clamped while still in double, so that an extreme rate cannot overflow the int.
    const double shortest = std::floor (sampleRate / (double) maxFrequencyHz);
    tauMin = shortest < (double) smallestLag ? smallestLag
                                             : (int) std::min ((double) (windowLength - 4), shortest);
    const double longest = std::ceil (sampleRate / (double) minFrequencyHz);
    tauMax =
        longest >= (double) (tauMin + 2) ? (int) std::min ((double) (windowLength - 1), longest) : tauMin + 2;

    const auto n = (size_t) frameLength;
    const auto w = (size_t) windowLength;
    ring.assign (n, 0.0f);
    frame.assign (n, 0.0f);
    windowSpectrum.assign (2 * n, 0.0f);
    frameSpectrum.assign (2 * n, 0.0f);
    prefixEnergy.assign (n + 1, 0.0f);
    difference.assign (w + 1, 0.0f);
    normalisedDifference.assign (w + 1, 1.0f);

    highPass.coefficients =
        juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, prefilterHighPassHz, prefilterQ);
    lowPass.coefficients =
        juce::dsp::IIR::Coefficients<float>::makeLowPass (sampleRate, prefilterLowPassHz, prefilterQ);

    reset();
}

void PitchDetector::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    highPass.reset();
    lowPass.reset();
    writeIndex = 0;
    hopCounter = 0;
    samplesSinceReset = 0;
    lastPeriod = 0.0f;
    failCount = 0;
    frequencyHz = 0.0f;
    periodSamples = 0.0f;
    levelDb = -96.0f;
    voiced = false;
}

VELQUIST_INLINE_CALLEES bool PitchDetector::pushSample (float x) noexcept
{
    if (!std::isfinite (x))
        x = 0.0f;

    float y = lowPass.processSample (highPass.processSample (x));
    if (!std::isfinite (y))
    {
        // An overflowing input would otherwise leave the filter state at NaN for good.
        highPass.reset();
        lowPass.reset();
        y = 0.0f;
    }

    ring[(size_t) writeIndex] = y;
    writeIndex = (writeIndex + 1) & (frameLength - 1);
    ++hopCounter;
    ++samplesSinceReset;

    if (hopCounter < hop)
        return false;

    hopCounter = 0;
    if (samplesSinceReset < frameLength)
        return false;

    analyse();
    return true;
}

void PitchDetector::analyse() noexcept
{
    const int n = frameLength;
    const int w = windowLength;
    float* const x = frame.data();
    float* const prefix = prefixEnergy.data();

    // Newest first: the ring read backwards from the write index, in its two contiguous runs.
    std::reverse_copy (ring.begin(), ring.begin() + writeIndex, x);
    std::reverse_copy (ring.begin() + writeIndex, ring.end(), x + writeIndex);

    // Prefix sums give the energy of any lagged window in O(1); the newest W samples also give
    // the window energy and its zero crossings.
    prefix[0] = 0.0f;
    for (int j = 0; j < n; ++j)
        prefix[j + 1] = prefix[j] + x[j] * x[j];
    double energy = 0.0;
    for (int j = 0; j < w; ++j)
        energy += (double) x[j] * (double) x[j];
    int zeroCrossings = 0;
    for (int j = 1; j < w; ++j)
        zeroCrossings += ((x[j] >= 0.0f) != (x[j - 1] >= 0.0f)) ? 1 : 0;

    levelDb = (float) (20.0 * std::log10 (std::max (levelFloor, std::sqrt (energy / w))));
    if (gateThresholdDb > levelDb || energy < silentEnergy)
    {
        fail (Failure::silent);
        return;
    }

    // r(tau) = sum over n < W of x[n] x[n + tau], as one FFT cross-correlation of the window
    // (zero-padded to N) with the whole frame; lags up to W cannot wrap around.
    float* const a = windowSpectrum.data();
    float* const b = frameSpectrum.data();
    // The forward transforms read only the first N floats of their buffers (the rest is the
    // room their output needs), so only the window's zero padding has to be written.
    std::copy (x, x + w, a);
    std::fill (a + w, a + n, 0.0f);
    std::copy (x, x + n, b);
    fft.performRealOnlyForwardTransform (a, true);
    fft.performRealOnlyForwardTransform (b, true);
    for (int k = 0; k <= n / 2; ++k)
    {
        const float ar = a[2 * k], ai = a[2 * k + 1];
        const float br = b[2 * k], bi = b[2 * k + 1];
        a[2 * k] = ar * br + ai * bi;
        a[2 * k + 1] = ar * bi - ai * br;
    }
    fft.performRealOnlyInverseTransform (a);

    float* const d = difference.data();
    float* const dn = normalisedDifference.data();
    d[0] = 0.0f;
    dn[0] = 1.0f;
    double runningSum = 0.0;
    for (int tau = 1; tau <= tauMax; ++tau)
    {
        const double lagged = (double) prefix[tau + w] - (double) prefix[tau];
        const double value = std::max (0.0, lagged + energy - 2.0 * (double) a[tau]);
        d[tau] = (float) value;
        runningSum += value;
        dn[tau] = runningSum > runningSumFloor ? (float) (tau * value / runningSum) : 1.0f;
    }

    int candidate = findCandidate();
    if (lastPeriod > 0.0f && candidate > 0)
        candidate = applyOctaveGuard (candidate);

    if (candidate <= 0)
    {
        fail (Failure::noLag);
        return;
    }

    const float clarity = dn[candidate];
    const double zeroCrossingRateHz = zeroCrossings * sampleRate / (2.0 * w);
    const bool noisy = zeroCrossingRateHz > noisyZeroCrossingRateHz && clarity > noisyClarityLimit;
    if (clarity > clarityLimit || noisy)
    {
        fail (Failure::unclear);
        return;
    }

    const float period = refinePeriod (candidate);
    const auto frequency = (float) (sampleRate / (double) period);
    if (frequency < minFrequencyHz || frequency > maxFrequencyHz)
    {
        fail (Failure::outOfRange);
        return;
    }

    lastPeriod = period;
    periodSamples = period;
    frequencyHz = frequency;
    failCount = 0;
    voiced = true;
}

int PitchDetector::findCandidate() const noexcept
{
    const float* const dn = normalisedDifference.data();

    // The first dip under the threshold, followed down to its local minimum: the shortest
    // clearly periodic lag, which avoids picking a multiple of the period.
    for (int tau = tauMin; tau <= tauMax; ++tau)
    {
        if (dn[tau] < absoluteThreshold)
        {
            while (tau + 1 <= tauMax && dn[tau + 1] < dn[tau])
                ++tau;
            return tau;
        }
    }

    int best = 0;
    float bestValue = fallbackStartValue;
    for (int tau = tauMin; tau <= tauMax; ++tau)
    {
        if (dn[tau] < bestValue)
        {
            bestValue = dn[tau];
            best = tau;
        }
    }
    return best;
}

int PitchDetector::applyOctaveGuard (int candidate) const noexcept
{
    const float ratio = (float) candidate / lastPeriod;
    if (ratio <= octaveJumpAbove && ratio >= octaveJumpBelow)
        return candidate;

    const auto limit = [this] (int tau) { return tau < tauMin ? tauMin : std::min (tau, tauMax); };
    const int lo = limit ((int) std::floor (guardSearchBelow * lastPeriod));
    const int hi = limit ((int) std::ceil (guardSearchAbove * lastPeriod));
    if (lo > hi)
        return candidate;

    const float* const dn = normalisedDifference.data();
    int best = 0;
    float bestValue = 1.0f;
    for (int tau = lo; tau <= hi; ++tau)
    {
        if (dn[tau] < bestValue)
        {
            bestValue = dn[tau];
            best = tau;
        }
    }

    if (best > 0 && bestValue < guardGoodMinimum && bestValue < dn[candidate] + guardMarginOverCandidate)
        return best;
    return candidate;
}

float PitchDetector::refinePeriod (int candidate) const noexcept
{
    auto period = (float) candidate;
    if (candidate <= tauMin || candidate >= tauMax)
        return period;

    // Parabola through the raw difference around the minimum: sub-sample period.
    const float* const d = difference.data();
    const float below = d[candidate - 1], centre = d[candidate], above = d[candidate + 1];
    const float denominator = 2.0f * (above + below - 2.0f * centre);
    if (denominator > 1e-7f)
        period += juce::jlimit (-0.5f, 0.5f, (below - above) / denominator);
    return period;
}

void PitchDetector::fail (Failure kind) noexcept
{
    voiced = false;
    ++failCount;
    const bool forgets = kind == Failure::silent || kind == Failure::unclear;
    if (forgets && failCount > failuresBeforeForgetting)
        lastPeriod = 0.0f;
}

} // namespace velquist
