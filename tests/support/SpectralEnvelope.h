#pragma once

// Spectral envelope measures for voice tests: an LPC envelope computed at about 12 kHz, its
// formant peaks, and the frequency scaling that best maps one envelope onto another.

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace velquist::test
{

struct LpcEnvelope
{
    double sampleRate = 0.0;    ///< the analysis rate after decimation
    std::vector<double> gainDb; ///< envelope at gridHz
    std::vector<double> gridHz;

    /** Envelope in dB at any frequency inside the grid (linear interpolation). */
    double atHz (double hz) const
    {
        if (gridHz.empty() || hz <= gridHz.front())
            return gainDb.empty() ? 0.0 : gainDb.front();
        if (hz >= gridHz.back())
            return gainDb.back();
        const double step = gridHz[1] - gridHz[0];
        const double position = (hz - gridHz.front()) / step;
        const auto index = (size_t) position;
        const double t = position - (double) index;
        return gainDb[index] + t * (gainDb[index + 1] - gainDb[index]);
    }

    /** Frequencies of the envelope's local maxima, lowest first, parabola-refined. */
    std::vector<double> peaks() const
    {
        std::vector<double> result;
        const double step = gridHz.size() > 1 ? gridHz[1] - gridHz[0] : 0.0;
        for (size_t i = 1; i + 1 < gainDb.size(); ++i)
        {
            const double a = gainDb[i - 1], b = gainDb[i], c = gainDb[i + 1];
            if (b > a && b >= c)
            {
                const double den = a - 2.0 * b + c;
                const double offset = den < 0.0 ? 0.5 * (a - c) / den : 0.0;
                result.push_back (gridHz[i] + offset * step);
            }
        }
        return result;
    }
};

/** LPC envelope (autocorrelation method) of a span; decimates to about 12 kHz first so that a
    low order covers the formant range. */
inline LpcEnvelope lpcEnvelope (const float* data, int numSamples, double sampleRate, int order = 14)
{
    constexpr double pi = 3.14159265358979323846;
    const int factor = std::max (1, (int) std::lround (sampleRate / 12000.0));
    const double rate = sampleRate / factor;

    // Windowed-sinc low-pass at 0.9 of the new Nyquist frequency.
    const int halfTaps = 64 * factor;
    const double cutoff = 0.45 / factor;
    std::vector<double> taps ((size_t) (2 * halfTaps + 1));
    for (int k = -halfTaps; k <= halfTaps; ++k)
    {
        const double sinc = k == 0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * k) / (pi * k);
        const double window =
            0.42 + 0.5 * std::cos (pi * k / halfTaps) + 0.08 * std::cos (2.0 * pi * k / halfTaps);
        taps[(size_t) (k + halfTaps)] = sinc * window;
    }
    std::vector<double> x;
    for (int centre = halfTaps; centre + halfTaps < numSamples; centre += factor)
    {
        double sum = 0.0;
        for (int k = -halfTaps; k <= halfTaps; ++k)
            sum += taps[(size_t) (k + halfTaps)] * data[centre + k];
        x.push_back (sum);
    }

    // Pre-emphasis flattens the glottal tilt so the poles go to the formants; then a Hamming window.
    for (size_t i = x.size(); i-- > 1;)
        x[i] -= 0.9 * x[i - 1];
    const auto length = x.size();
    for (size_t i = 0; i < length; ++i)
        x[i] *= 0.54 - 0.46 * std::cos (2.0 * pi * (double) i / (double) (length - 1));

    std::vector<double> r ((size_t) order + 1, 0.0);
    for (int lag = 0; lag <= order; ++lag)
        for (size_t i = (size_t) lag; i < length; ++i)
            r[(size_t) lag] += x[i] * x[i - (size_t) lag];
    r[0] *= 1.0 + 1.0e-9;

    // Levinson-Durbin.
    std::vector<double> a ((size_t) order + 1, 0.0), previous;
    a[0] = 1.0;
    double error = r[0];
    for (int i = 1; i <= order && error > 0.0; ++i)
    {
        double acc = r[(size_t) i];
        for (int j = 1; j < i; ++j)
            acc += a[(size_t) j] * r[(size_t) (i - j)];
        const double k = -acc / error;
        previous = a;
        for (int j = 1; j < i; ++j)
            a[(size_t) j] = previous[(size_t) j] + k * previous[(size_t) (i - j)];
        a[(size_t) i] = k;
        error *= 1.0 - k * k;
    }

    LpcEnvelope envelope;
    envelope.sampleRate = rate;
    for (double hz = 50.0; hz < 0.45 * rate; hz += 5.0)
    {
        std::complex<double> sum = 0.0;
        for (int j = 0; j <= order; ++j)
            sum += a[(size_t) j] * std::polar (1.0, -2.0 * pi * hz * j / rate);
        envelope.gridHz.push_back (hz);
        envelope.gainDb.push_back (-20.0 * std::log10 (std::max (1.0e-12, std::abs (sum))));
    }
    return envelope;
}

/** The frequency factor f (searched in quarter-semitone steps over +-2 octaves) for which
    moved.atHz (f * hz) best matches reference.atHz (hz) over [lowHz, highHz] of the reference
    (level differences removed). */
inline double envelopeShiftFactor (const LpcEnvelope& reference, const LpcEnvelope& moved, double lowHz,
                                   double highHz)
{
    double bestFactor = 1.0, bestError = 1.0e300;
    for (int step = -96; step <= 96; ++step)
    {
        const double factor = std::pow (2.0, step / 48.0);
        std::vector<double> difference;
        for (double hz = lowHz; hz <= highHz; hz += 10.0)
            if (factor * hz < moved.gridHz.back())
                difference.push_back (moved.atHz (factor * hz) - reference.atHz (hz));
        if (difference.size() < 20)
            continue;
        double mean = 0.0;
        for (double d : difference)
            mean += d;
        mean /= (double) difference.size();
        double error = 0.0;
        for (double d : difference)
            error += (d - mean) * (d - mean);
        error /= (double) difference.size();
        if (error < bestError)
        {
            bestError = error;
            bestFactor = factor;
        }
    }
    return bestFactor;
}

} // namespace velquist::test
