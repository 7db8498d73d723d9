/*
 * Measures pitch frame by frame from how well a signal matches itself when shifted. analyse cuts
 * the signal into frames at a fixed hop and passes each to analyseSpan, which gates on level,
 * computes a normalised correlation over the lags by FFT, picks one period from its peaks and then
 * refines it on direct sums from nsdfAt. The FFT values serve to find candidate lags, while the
 * double-precision sums decide the final period and clarity. No state changes between calls, so
 * frames are independent of each other.
 */
#include "ReferencePitchEstimator.h"

#include <algorithm>
#include <cmath>
#include <juce_dsp/juce_dsp.h>

namespace velquist
{

namespace
{
// The first peak at least this share of the highest one is the period: the classic guard
// against picking a multiple of the period (an octave low).
constexpr double keyPeakShare = 0.9;
// Refining on the peak near m periods divides the interpolation error by m; more than eight
// periods only smears vibrato further.
constexpr int maxRefinePeriods = 8;
constexpr double refinePeakLoss = 0.15; // a multiple's peak may be this much lower (vibrato)

/** Normalised square difference at one lag, in double precision. */
double nsdfAt (const std::vector<double>& x, int lag)
{
    const auto size = (int) x.size();
    double cross = 0.0, power = 0.0;
    for (int j = 0; j + lag < size; ++j)
    {
        cross += x[(size_t) j] * x[(size_t) (j + lag)];
        power += x[(size_t) j] * x[(size_t) j] + x[(size_t) (j + lag)] * x[(size_t) (j + lag)];
    }
    // Since 2ab never exceeds a² + b², the result lies between -1 and 1, with 1 for a perfect
    // repeat; an empty or silent overlap gives 0.
    return power > 0.0 ? 2.0 * cross / power : 0.0;
}

/** Peak position and height of a parabola through the values at lag - 1, lag, lag + 1. */
std::pair<double, double> refinedPeak (const std::vector<double>& x, int lag)
{
    const double a = nsdfAt (x, lag - 1);
    const double b = nsdfAt (x, lag);
    const double c = nsdfAt (x, lag + 1);
    const double den = a - 2.0 * b + c;
    // A parabola has a maximum only when its second difference is negative; otherwise the whole
    // lag stands. With 0.80, 0.90 and 0.86, den is -0.14, the offset about 0.21 and the height
    // about 0.903.
    if (den >= 0.0)
        return { (double) lag, b };
    const double offset = juce::jlimit (-0.5, 0.5, 0.5 * (a - c) / den);
    return { lag + offset, b - 0.25 * (a - c) * offset };
}
} // namespace

ReferencePitchEstimator::ReferencePitchEstimator (double rate)
    : ReferencePitchEstimator (rate, Settings())
{
}

ReferencePitchEstimator::ReferencePitchEstimator (double rate, Settings newSettings)
    : sampleRate (rate > 0.0 ? rate : 48000.0)
    , settings (newSettings)
{
}

int ReferencePitchEstimator::getFrameLength() const noexcept
{
    return juce::jmax (64, (int) std::lround (settings.frameSeconds * sampleRate));
}

int ReferencePitchEstimator::getHop() const noexcept
{
    return juce::jmax (1, (int) std::lround (settings.hopSeconds * sampleRate));
}

std::vector<ReferencePitchEstimator::Frame> ReferencePitchEstimator::analyse (const float* data,
                                                                              int numSamples) const
{
    const int frameLength = getFrameLength();
    const int hop = getHop();
    std::vector<Frame> frames;
    for (int start = 0; start + frameLength <= numSamples; start += hop)
    {
        auto frame = analyseSpan (data + start, frameLength);
        frame.timeSeconds = (start + 0.5 * frameLength) / sampleRate;
        frames.push_back (frame);
    }
    return frames;
}

ReferencePitchEstimator::Frame ReferencePitchEstimator::analyseSpan (const float* data, int numSamples) const
{
    Frame result;
    result.timeSeconds = 0.5 * numSamples / sampleRate;
    if (numSamples < 16)
        return result;

    std::vector<double> x ((size_t) numSamples);
    double mean = 0.0;
    for (int i = 0; i < numSamples; ++i)
        mean += data[i];
    // A constant offset would correlate at every lag and could keep the curve above zero, hiding
    // the gaps that separate the lobes below.
    mean /= numSamples;
    double energy = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        x[(size_t) i] = data[i] - mean;
        energy += x[(size_t) i] * x[(size_t) i];
    }
    if (!std::isfinite (energy))
        return result;
    result.levelDb = (float) (10.0 * std::log10 (std::max (1.0e-20, energy / numSamples)));
    if (result.levelDb < settings.silenceDb)
        return result;

    // Autocorrelation by FFT for the coarse search: zero-padded to twice the frame, no wrap.
    const int maxLag = numSamples / 2;
    int order = 1;
    while ((1 << order) < 2 * numSamples)
        ++order;
    const int fftSize = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> buffer ((size_t) (2 * fftSize), 0.0f);
    for (int i = 0; i < numSamples; ++i)
        buffer[(size_t) i] = (float) x[(size_t) i];
    fft.performRealOnlyForwardTransform (buffer.data());
    // The inverse transform of the power spectrum is the autocorrelation, so each bin is replaced
    // by its squared magnitude with no phase.
    for (int k = 0; k <= fftSize / 2; ++k)
    {
        const float re = buffer[(size_t) (2 * k)];
        const float im = buffer[(size_t) (2 * k + 1)];
        buffer[(size_t) (2 * k)] = re * re + im * im;
        buffer[(size_t) (2 * k + 1)] = 0.0f;
    }
    fft.performRealOnlyInverseTransform (buffer.data());
    // Whatever scaling the transform applies, lag 0 is the energy.
    const double scale = buffer[0] != 0.0f ? energy / buffer[0] : 0.0;

    std::vector<double> nsdf ((size_t) maxLag + 1, 0.0);
    // Energy of both overlapping parts, twice the total at lag 0. Each further lag loses one
    // sample at either end, so the sum is updated rather than recomputed.
    double power = 2.0 * energy;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        if (lag > 0)
        {
            const double head = x[(size_t) (lag - 1)];
            const double tail = x[(size_t) (numSamples - lag)];
            power -= head * head + tail * tail;
        }
        nsdf[(size_t) lag] = power > 1.0e-12 ? 2.0 * scale * buffer[(size_t) lag] / power : 0.0;
        // Samples too loud for the single-precision transform overflow it; such a frame
        // cannot be measured (and the lobe scan below needs ordered values to advance).
        if (!std::isfinite (nsdf[(size_t) lag]))
            return result;
    }

    // One maximum per positive lobe after the zero-lag lobe.
    const int shortestLag = juce::jmax (2, (int) std::floor (sampleRate / settings.highestHz));
    // One lag is left free above the range for the parabola's right neighbour. At 48 kHz and the
    // default settings the search runs from lag 36 to 873.
    const int longestLag = juce::jmin (maxLag - 1, (int) std::ceil (sampleRate / settings.lowestHz));
    std::vector<std::pair<int, double>> peaks;
    // Close to lag 0 a signal resembles itself whatever its pitch, so that lobe is passed over;
    // otherwise it could win over the true period.
    int lag = 1;
    while (lag <= longestLag && nsdf[(size_t) lag] > 0.0)
        ++lag;
    while (lag <= longestLag)
    {
        while (lag <= longestLag && nsdf[(size_t) lag] <= 0.0)
            ++lag;
        int best = -1;
        while (lag <= longestLag && nsdf[(size_t) lag] > 0.0)
        {
            if (lag >= shortestLag && (best < 0 || nsdf[(size_t) lag] > nsdf[(size_t) best]))
                best = lag;
            ++lag;
        }
        // A maximum on the last lag may still be rising, so it does not count; best stays -1 when
        // a lobe lies wholly below shortestLag.
        if (best > 0 && best < longestLag)
            peaks.emplace_back (best, nsdf[(size_t) best]);
    }
    if (peaks.empty())
        return result;

    double highest = 0.0;
    for (const auto& peak : peaks)
        highest = std::max (highest, peak.second);
    int periodLag = peaks.front().first;
    // With peaks of 0.93 at lag 200 and 0.95 at lag 400, the bar is 0.855 and lag 200 wins.
    for (const auto& peak : peaks)
        if (peak.second >= keyPeakShare * highest)
        {
            periodLag = peak.first;
            break;
        }

    const auto [coarsePeriod, clarity] = refinedPeak (x, periodLag);
    double period = coarsePeriod;

    // Starts at the farthest multiple that fits and stops at the first whose peak holds up. With
    // maxLag 1104 and a period near 200, multiple 5 comes first, and a peak at 1001.5 gives 200.3.
    // If none holds, the coarse period stays.
    for (int multiple = juce::jmin (maxRefinePeriods, (int) (maxLag / coarsePeriod)); multiple > 1;
         --multiple)
    {
        const double expected = multiple * coarsePeriod;
        const int reach = juce::jmax (2, (int) (coarsePeriod / 8.0));
        int best = -1;
        for (int candidate = (int) expected - reach; candidate <= (int) expected + reach; ++candidate)
            if (candidate > 1 && candidate < maxLag &&
                (best < 0 || nsdf[(size_t) candidate] > nsdf[(size_t) best]))
                best = candidate;
        if (best < 0 || nsdf[(size_t) best] < clarity - refinePeakLoss)
            continue;
        const auto refined = refinedPeak (x, best);
        if (refined.second < clarity - refinePeakLoss)
            continue;
        period = refined.first / multiple;
        break;
    }

    result.clarity = (float) clarity;
    result.frequencyHz = (float) (sampleRate / period);
    // Clarity is that of the first period, not of the multiple, and is reported for unvoiced
    // frames too.
    result.voiced = clarity >= settings.clarityThreshold;
    if (!result.voiced)
        result.frequencyHz = 0.0f;
    return result;
}

float ReferencePitchEstimator::medianFrequency (const std::vector<Frame>& frames, double startSeconds,
                                                double endSeconds)
{
    std::vector<float> values;
    for (const auto& frame : frames)
        if (frame.voiced && frame.timeSeconds >= startSeconds && frame.timeSeconds < endSeconds)
            values.push_back (frame.frequencyHz);
    if (values.empty())
        return 0.0f;
    // For an even count this takes the upper of the two middle values: 100, 200, 300 and 400 give
    // 300.
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

} // namespace velquist
