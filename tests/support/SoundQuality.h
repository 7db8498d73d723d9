#pragma once

// Sound-quality measures of the pitch shifter's voices, shared by the tests and the sound report:
// synthetic takes sung by the renderer's voice synthesis, run through the shifter as the
// processor drives it, and measured from outside: the delay of a voice against the dry path,
// its DC and infrasound, its level against the input, its spectral-envelope distance to an
// ideal rendition and its harmonics-to-noise ratio.

#include "SpectralEnvelope.h"
#include "VoiceSynth.h"
#include "dsp/PitchShifter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <numeric>
#include <vector>

namespace velquist::test::quality
{

inline constexpr double pi = 3.14159265358979323846;

/** What the processor hands the shifter at one estimate. */
struct Targets
{
    float detectedHz = 220.0f;
    bool voiced = true;
    float targetHz = 220.0f;
    float formant = 0.0f;
    int harmonyCount = 0;
    std::array<float, 3> harmonyHz{};
    std::array<float, 3> harmonyPan{};
};

struct Run
{
    std::vector<float> wet, dry, left, right; ///< by output sample, latency included
    int latency = 0;
    double sampleRate = 48000.0;

    /** The part of a signal that came from input seconds [start, end). */
    std::vector<float> span (const std::vector<float>& signal, double start, double end) const
    {
        const auto first = std::min (signal.size(), (size_t) (latency + (int) (start * sampleRate)));
        const auto last = std::min (signal.size(), (size_t) (latency + (int) (end * sampleRate)));
        return { signal.begin() + (std::ptrdiff_t) first, signal.begin() + (std::ptrdiff_t) last };
    }
};

/** The part of a take (an input or an ideal rendition, no latency) from start to end seconds. */
inline std::vector<float> secondsOf (const std::vector<float>& take, double sampleRate, double start,
                                     double end)
{
    const auto first = std::min (take.size(), (size_t) (start * sampleRate));
    const auto last = std::min (take.size(), (size_t) (end * sampleRate));
    return { take.begin() + (std::ptrdiff_t) first, take.begin() + (std::ptrdiff_t) last };
}

/** The detector's hop at a rate: the shifter hears a new target this often. */
inline int estimateHop (double sampleRate)
{
    return sampleRate > 60000.0 ? 256 : 128;
}

inline Run runShifter (double sampleRate, bool lowLatency, const std::vector<float>& input,
                       const std::function<Targets (int)>& targetsAt)
{
    PitchShifter shifter;
    shifter.prepare (sampleRate, lowLatency);
    Run out;
    out.latency = shifter.getLatencySamples();
    out.sampleRate = sampleRate;
    const int hop = estimateHop (sampleRate);
    out.wet.reserve (input.size());
    out.dry.reserve (input.size());
    out.left.reserve (input.size());
    out.right.reserve (input.size());
    for (int i = 0; i < (int) input.size(); ++i)
    {
        if (i % hop == 0)
        {
            const auto t = targetsAt (i);
            shifter.setTargets ((float) (sampleRate / t.detectedHz), t.voiced, t.targetHz, t.formant,
                                t.harmonyCount, t.harmonyHz, t.harmonyPan);
        }
        const auto o = shifter.processSample (input[(size_t) i]);
        out.wet.push_back (o.wet);
        out.dry.push_back (o.dry);
        out.left.push_back (o.harmonyLeft);
        out.right.push_back (o.harmonyRight);
    }
    return out;
}

inline Run runSteady (double sampleRate, bool lowLatency, const std::vector<float>& input,
                      const Targets& targets)
{
    return runShifter (sampleRate, lowLatency, input, [&] (int) { return targets; });
}

/** The same run with harmony voice k (0-based) alone on the left and the others on the right,
    so that the left output is that one voice. */
inline Targets isolateHarmonyVoice (Targets targets, int k)
{
    for (int v = 0; v < 3; ++v)
        targets.harmonyPan[(size_t) v] = v == k ? -1.0f : 1.0f;
    return targets;
}

inline float semitonesUp (float hz, double semitones)
{
    return hz * (float) std::pow (2.0, semitones / 12.0);
}

/** A sung vowel at a pitch track with a short fade-in. */
inline std::vector<float> singTrack (double sampleRate, const std::vector<float>& f0, float level = 0.3f,
                                     VoiceSynth::Vowel vowel = VoiceSynth::Vowel::A, std::uint32_t seed = 3,
                                     float breath = 0.015f)
{
    std::vector<float> amplitude (f0.size(), level);
    const auto fade = (size_t) (0.02 * sampleRate);
    for (size_t i = 0; i < fade && i < amplitude.size(); ++i)
        amplitude[i] = level * (float) i / (float) fade;
    VoiceSynth synth (sampleRate, seed);
    return synth.render (f0, amplitude, vowel, breath);
}

inline std::vector<float> singSteady (double sampleRate, float f0, double seconds, float level = 0.3f,
                                      VoiceSynth::Vowel vowel = VoiceSynth::Vowel::A)
{
    return singTrack (sampleRate, std::vector<float> ((size_t) (seconds * sampleRate), f0), level, vowel);
}

inline double rmsOf (const std::vector<float>& x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += (double) v * v;
    return x.empty() ? 0.0 : std::sqrt (sum / (double) x.size());
}

inline double dbOf (double gain)
{
    return 20.0 * std::log10 (std::max (gain, 1.0e-15));
}

//==============================================================================
/** Modified Bessel function of the first kind, order 0 (for the Kaiser window). */
inline double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200 && term > 1.0e-17 * sum; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

struct LowBand
{
    double dcDb = -300.0;     ///< energy at 0 Hz relative to the whole span's energy
    double belowDb = -300.0;  ///< energy from 0 Hz up to the cutoff (DC included), relative
    double peakDbfs = -300.0; ///< level of the largest component below the cutoff, dBFS (sine peak)
};

/** DC and the content below cutoffHz of a span against its whole energy, from a Kaiser-windowed
    (beta 20, side lobes below -150 dB) transform of the low bins only: the voice's own partials,
    from 50 Hz up, leak nothing measurable below 30-40 Hz. */
inline LowBand lowBandContent (const std::vector<float>& x, double sampleRate, double cutoffHz)
{
    LowBand result;
    const auto n = x.size();
    if (n < 16)
        return result;
    constexpr double beta = 20.0;
    const double norm = besselI0 (beta);
    std::vector<double> w (n);
    double windowSum = 0.0, total = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double r = 2.0 * (double) i / (double) (n - 1) - 1.0;
        w[i] = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / norm;
        windowSum += w[i];
        total += (w[i] * x[i]) * (w[i] * x[i]);
    }
    if (total <= 0.0)
        return result;

    // Parseval: the bins' energies sum to n times the windowed energy; each bin of a real signal
    // other than DC has its mirror. The Kaiser main lobe is about 6.5 bins wide each side, so the
    // band's edge is pulled in by that much: a partial just above the cutoff is not counted.
    const double binHz = sampleRate / (double) n;
    const int edge = (int) std::floor (cutoffHz / binHz);
    double below = 0.0, peak = 0.0;
    for (int k = 0; k <= edge; ++k)
    {
        std::complex<double> sum = 0.0;
        const std::complex<double> step = std::polar (1.0, -2.0 * pi * k / (double) n);
        std::complex<double> phasor = 1.0;
        for (size_t i = 0; i < n; ++i)
        {
            sum += w[i] * (double) x[i] * phasor;
            if ((i & 1023) == 1023)
                phasor = std::polar (1.0, -2.0 * pi * k * (double) (i + 1) / (double) n);
            else
                phasor *= step;
        }
        const double energy = std::norm (sum) * (k == 0 ? 1.0 : 2.0) / (double) n;
        if (k == 0)
            result.dcDb = 10.0 * std::log10 (std::max (energy / total, 1.0e-30));
        below += energy;
        // A sine of amplitude A gives |sum| = A windowSum / 2 (DC: A windowSum).
        peak = std::max (peak, std::abs (sum) * (k == 0 ? 1.0 : 2.0) / windowSum);
    }
    result.belowDb = 10.0 * std::log10 (std::max (below / total, 1.0e-30));
    result.peakDbfs = dbOf (peak);
    return result;
}

//==============================================================================
/** Where a level step of a signal lies, in samples: the smoothed power's transition between
    its plateaus, by area, so that ripple and a smeared but symmetric transition do not move it.
    power is the running sum of the squared signal; smooth a centred boxcar length (a whole
    number of periods removes the pitch ripple). */
inline double stepPosition (const std::vector<double>& power, double nominal, int smooth, int before,
                            int transitionHalf, int after)
{
    const auto last = (long long) power.size() - 1;
    const auto at = [&] (long long i) -> double
    {
        const long long first = std::clamp (i - smooth / 2, 0LL, last);
        const long long end = std::clamp (i - smooth / 2 + smooth, 0LL, last);
        return (power[(size_t) end] - power[(size_t) first]) / smooth;
    };
    const auto centre = (long long) std::lround (nominal);
    double low = 0.0, high = 0.0;
    int lowCount = 0, highCount = 0;
    for (long long i = centre - transitionHalf - before; i < centre - transitionHalf; ++i, ++lowCount)
        low += at (i);
    for (long long i = centre + transitionHalf; i < centre + transitionHalf + after; ++i, ++highCount)
        high += at (i);
    low /= std::max (1, lowCount);
    high /= std::max (1, highCount);
    if (std::abs (high - low) < 1.0e-12)
        return nominal;
    double area = 0.0;
    for (long long i = centre - transitionHalf; i < centre + transitionHalf; ++i)
        area += (high - at (i)) / (high - low);
    return (double) (centre - transitionHalf) + area;
}

inline std::vector<double> runningPower (const std::vector<float>& signal)
{
    std::vector<double> sum (signal.size() + 1, 0.0);
    for (size_t i = 0; i < signal.size(); ++i)
        sum[i + 1] = sum[i] + (double) signal[i] * signal[i];
    return sum;
}

struct Delay
{
    double samples = 0.0; ///< mean delay of the voice's level steps behind the dry path's
    double periods = 0.0; ///< the same in periods of the sung pitch
};

/** A take for the delay: a sung tone whose level steps between two values every 0.12 s. */
struct StepTake
{
    std::vector<float> input;
    std::vector<double> stepTimes; ///< input samples
    double sampleRate = 48000.0;
};

inline StepTake stepTake (double sampleRate, float sungHz, int steps = 48)
{
    StepTake take;
    take.sampleRate = sampleRate;
    // Each level lasts at least 14 periods: room for the transition and both plateaus.
    const double start = 0.3, segment = std::max (0.12, 14.0 / sungHz);
    const auto length = (size_t) ((start + segment * (steps + 1)) * sampleRate);
    std::vector<float> f0 (length, sungHz), amplitude (length, 0.1f);
    for (int s = 0; s < steps; ++s)
        take.stepTimes.push_back ((start + segment * (s + 1)) * sampleRate);
    // Each step is a raised-cosine ramp of 1 ms centred on its time: an instant step would be a
    // click, which the shifter's noise detector rightly sends through dry for a moment.
    const double ramp = 0.001 * sampleRate;
    for (size_t i = 0; i < length; ++i)
    {
        double level = 0.1;
        for (size_t k = 0; k < take.stepTimes.size(); ++k)
        {
            const double x = std::clamp (((double) i - take.stepTimes[k]) / ramp + 0.5, 0.0, 1.0);
            level += (k % 2 == 0 ? 0.2 : -0.2) * (0.5 - 0.5 * std::cos (pi * x));
        }
        amplitude[i] = (i < (size_t) (0.02 * sampleRate) ? (float) i / (float) (0.02 * sampleRate) : 1.0f) *
                       (float) level;
    }
    VoiceSynth synth (sampleRate, 5);
    take.input = synth.render (f0, amplitude, VoiceSynth::Vowel::A, 0.01f);
    return take;
}

/** Mean delay of a voice's level steps against the dry output's, over the steps of a take. */
inline Delay delayAgainstDry (const StepTake& take, const std::vector<float>& voice,
                              const std::vector<float>& dry, int latency, double sungHz, double voiceHz)
{
    const double rate = take.sampleRate;
    const int smooth = std::max (1, (int) std::lround (2.0 * rate / voiceHz));
    const auto ms = [&] (double m) { return (int) (m * 0.001 * rate); };
    // The transition spans the smoothing and a grain on either side.
    const int transition = std::max (ms (25), (int) (3.5 * rate / std::min (sungHz, voiceHz)));
    const auto dryPower = runningPower (dry);
    const auto voicePower = runningPower (voice);
    double sum = 0.0;
    for (const double t : take.stepTimes)
    {
        const double nominal = t + latency;
        const double dryStep = stepPosition (dryPower, nominal, smooth, ms (30), transition, ms (30));
        const double voiceStep = stepPosition (voicePower, nominal, smooth, ms (30), transition, ms (30));
        sum += voiceStep - dryStep;
    }
    Delay d;
    d.samples = sum / (double) take.stepTimes.size();
    d.periods = d.samples * sungHz / rate;
    return d;
}

//==============================================================================
/** Harmonics-to-noise ratio of a steady span at a known fundamental, in dB: the energy within
    +-quarter of a harmonic spacing of each harmonic against the energy between them, up to
    5 kHz, from Hann-windowed 4096-sample frames. */
inline double harmonicsToNoiseDb (const std::vector<float>& x, double sampleRate, double f0)
{
    const int frame = sampleRate > 60000.0 ? 8192 : 4096;
    if ((int) x.size() < frame || f0 <= 0.0)
        return 0.0;
    juce::dsp::FFT fft ((int) std::lround (std::log2 (frame)));
    std::vector<float> buffer ((size_t) (2 * frame));
    double harmonic = 0.0, noise = 0.0;
    for (size_t start = 0; start + (size_t) frame <= x.size(); start += (size_t) frame / 2)
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        for (int i = 0; i < frame; ++i)
            buffer[(size_t) i] =
                x[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / frame));
        fft.performFrequencyOnlyForwardTransform (buffer.data(), true);
        const double binHz = sampleRate / frame;
        for (int k = 1; k < frame / 2 && k * binHz < 5000.0; ++k)
        {
            const double hz = k * binHz;
            if (hz < 0.5 * f0)
                continue;
            const double position = hz / f0;
            const double distance = std::abs (position - std::round (position));
            const double e = (double) buffer[(size_t) k] * buffer[(size_t) k];
            (distance < 0.25 ? harmonic : noise) += e;
        }
    }
    return 10.0 * std::log10 (std::max (harmonic, 1.0e-30) / std::max (noise, 1.0e-30));
}

/** Standard deviation of dB differences: how far two curves differ in shape, whatever their
    overall levels. */
inline double spreadOf (const std::vector<double>& differences)
{
    const double mean =
        std::accumulate (differences.begin(), differences.end(), 0.0) / (double) differences.size();
    double squares = 0.0;
    for (const double v : differences)
        squares += (v - mean) * (v - mean);
    return std::sqrt (squares / (double) differences.size());
}

/** Mean distance in dB between the harmonic amplitudes of two signals at the same known
    fundamental, over the formant region (300 Hz - 3.5 kHz), each frame's mean level difference
    removed: an envelope distance that needs no envelope model, for a voice and its ideal
    rendition sung at the same pitch (Hann-windowed frames of about 85 ms, half overlapping;
    a harmonic's amplitude is the largest bin within a quarter of the spacing). */
inline double harmonicDistanceDb (const std::vector<float>& a, const std::vector<float>& b, double sampleRate,
                                  double f0)
{
    const int order = sampleRate > 120000.0 ? 14 : sampleRate > 60000.0 ? 13 : 12;
    const int frame = 1 << order;
    const auto length = std::min (a.size(), b.size());
    if ((int) length < frame || f0 <= 0.0)
        return 0.0;
    juce::dsp::FFT fft (order);
    std::vector<float> bufferA ((size_t) (2 * frame)), bufferB ((size_t) (2 * frame));
    const double binHz = sampleRate / frame;
    double sum = 0.0;
    int frames = 0;
    for (size_t start = 0; start + (size_t) frame <= length; start += (size_t) frame / 2)
    {
        std::fill (bufferA.begin(), bufferA.end(), 0.0f);
        std::fill (bufferB.begin(), bufferB.end(), 0.0f);
        for (int i = 0; i < frame; ++i)
        {
            const auto w = (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / frame));
            bufferA[(size_t) i] = a[start + (size_t) i] * w;
            bufferB[(size_t) i] = b[start + (size_t) i] * w;
        }
        fft.performFrequencyOnlyForwardTransform (bufferA.data(), true);
        fft.performFrequencyOnlyForwardTransform (bufferB.data(), true);
        std::vector<double> d;
        for (int h = 1; h * f0 <= 3500.0; ++h)
        {
            if (h * f0 < 300.0)
                continue;
            const int lo = (int) std::ceil ((h - 0.25) * f0 / binHz),
                      hi = (int) std::floor ((h + 0.25) * f0 / binHz);
            float peakA = 0.0f, peakB = 0.0f;
            for (int k = lo; k <= hi && k < frame / 2; ++k)
            {
                peakA = std::max (peakA, bufferA[(size_t) k]);
                peakB = std::max (peakB, bufferB[(size_t) k]);
            }
            d.push_back (dbOf (peakA) - dbOf (peakB));
        }
        if (d.empty())
            continue;
        sum += spreadOf (d);
        ++frames;
    }
    return frames > 0 ? sum / frames : 0.0;
}

/** Mean distance in dB between the LPC envelopes of two signals over the formant region
    (300 Hz - 3.5 kHz), frame by frame (40 ms frames, 20 ms apart), each envelope's mean level
    removed so that only its shape counts. */
inline double envelopeDistanceDb (const std::vector<float>& a, const std::vector<float>& b, double sampleRate)
{
    const auto frame = (int) (0.04 * sampleRate);
    const auto hop = (int) (0.02 * sampleRate);
    const auto length = std::min (a.size(), b.size());
    double sum = 0.0;
    int frames = 0;
    for (size_t start = 0; start + (size_t) frame <= length; start += (size_t) hop)
    {
        const auto ea = lpcEnvelope (a.data() + start, frame, sampleRate, 14);
        const auto eb = lpcEnvelope (b.data() + start, frame, sampleRate, 14);
        std::vector<double> d;
        for (double hz = 300.0; hz <= 3500.0; hz += 25.0)
            d.push_back (ea.atHz (hz) - eb.atHz (hz));
        sum += spreadOf (d);
        ++frames;
    }
    return frames > 0 ? sum / frames : 0.0;
}

//==============================================================================
/** Period-to-period jitter of a voice in samples: the peaks of its fundamental (band-limited by
    two low-pass biquads at 1.5 f0), one per period, parabola-refined; the RMS of their spacings
    about the mean spacing. */
inline double periodJitterSamples (const std::vector<float>& x, double sampleRate, double f0)
{
    auto design = juce::dsp::IIR::Coefficients<double>::makeLowPass (sampleRate, 1.5 * f0, 0.7071);
    juce::dsp::IIR::Filter<double> first, second;
    *first.coefficients = *design;
    *second.coefficients = *design;
    std::vector<double> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = second.processSample (first.processSample ((double) x[i]));

    const double period = sampleRate / f0;
    std::vector<double> peaks;
    auto peakIn = [&] (long long lo, long long hi) -> double
    {
        long long best = lo;
        for (long long k = lo; k <= hi; ++k)
            if (y[(size_t) k] > y[(size_t) best])
                best = k;
        const double a = y[(size_t) best - 1], b = y[(size_t) best], c = y[(size_t) best + 1];
        const double den = a - 2.0 * b + c;
        return (double) best + (den < 0.0 ? 0.5 * (a - c) / den : 0.0);
    };
    // Skip the filters' settling; then one peak per period.
    auto start = (long long) (4.0 * period);
    double last = peakIn (start, start + (long long) period);
    peaks.push_back (last);
    for (;;)
    {
        const auto lo = (long long) (last + 0.7 * period), hi = (long long) (last + 1.3 * period);
        if (hi + 2 >= (long long) y.size())
            break;
        last = peakIn (lo, hi);
        peaks.push_back (last);
    }
    if (peaks.size() < 3)
        return 0.0;
    std::vector<double> spacing;
    for (size_t k = 1; k < peaks.size(); ++k)
        spacing.push_back (peaks[k] - peaks[k - 1]);
    const double mean = std::accumulate (spacing.begin(), spacing.end(), 0.0) / (double) spacing.size();
    double sq = 0.0;
    for (const double d : spacing)
        sq += (d - mean) * (d - mean);
    return std::sqrt (sq / (double) spacing.size());
}

} // namespace velquist::test::quality
