#include "PitchDetector.h"

#include "SampleRates.h"

#include <algorithm>
#include <array>
#include <cmath>

#if VELQUIST_USE_FFTW
#include <fftw3.h>
#include <new>
#endif

// The running sums run strictly in order; unrolling at least saves the loop overhead around
// each addition.
#if defined(__GNUC__)
#define VELQUIST_UNROLL_SEQUENTIAL_SUM _Pragma ("GCC unroll 4")
#else
#define VELQUIST_UNROLL_SEQUENTIAL_SUM
#endif

namespace velquist
{

namespace
{
constexpr int baseWindowLength = 1024;
constexpr int baseHop = 128;
constexpr int largestSizeFactor = 4;

/** How many times the base window and hop a rate needs, so that the longest lag (the 60 Hz
    floor) still fits in the window: 1 up to 60 kHz, 2 up to 120 kHz, 4 above. The hop grows
    with it, so the estimates keep coming every 2 to 3 ms. */
int sizeFactorFor (double sampleRate) noexcept
{
    return sampleRate > 120000.0 ? largestSizeFactor : (sampleRate > 60000.0 ? 2 : 1);
}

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
// An octave jump whose lag is clear and within this of the guarded dip, for this long in a row,
// is a real leap (or the end of an octave error) rather than a passing error.
constexpr float octaveChallengeMargin = 0.03f;
constexpr double octaveChallengeSeconds = 0.012;
// ... and no more than this many times as deep (plus a floor for near-perfect periods): after a
// real leap the new lag is at least as good as the old one, which now spans two of its
// periods. Several voices in unison (a choir, a double) lose their common fundamental for tens
// of milliseconds where the voices' fundamentals cancel, and the lag an octave up then comes
// within the margin while still two to three times the old lag's depth.
constexpr float octaveChallengeRatio = 1.5f;
constexpr float octaveChallengeFloor = 0.005f;

constexpr float clarityLimit = 0.36f;
// Breath and fricatives cross zero far more often than any sung fundamental with its formants.
constexpr double noisyZeroCrossingRateHz = 2400.0;
constexpr float noisyClarityLimit = 0.18f;

// Silent or unclear frames for longer than this forget the previous period.
constexpr int failuresBeforeForgetting = 8;

} // namespace

#if VELQUIST_USE_FFTW

namespace
{
struct FftwFree
{
    void operator() (void* p) const noexcept { fftwf_free (p); }
};

template <typename T>
std::unique_ptr<T[], FftwFree> allocateForFftw (T* allocated)
{
    if (allocated == nullptr)
        throw std::bad_alloc();
    return std::unique_ptr<T[], FftwFree> (allocated);
}

/** The real transforms of the three correlation lengths (twice the hop: 256, 512 and 1024),
    planned once per process, at the first detector's construction: FFTW's planner is not
    thread-safe, and JUCE's FFT plans under a lock of its own, so no planning may happen while
    anything else could be running. Every detector runs them on its own buffers with FFTW's
    new-array execute, which is thread-safe. Out of place on FFTW's aligned buffers: in-place or
    unaligned plans make FFTW copy through scratch buffers, and allocate them, inside every
    transform. */
class SharedFftwPlans
{
public:
    static const SharedFftwPlans& get()
    {
        static const SharedFftwPlans plans; // initialised once, thread-safe
        return plans;
    }

    fftwf_plan forward (int length) const noexcept { return sizes[index (length)].forward; }
    fftwf_plan inverse (int length) const noexcept { return sizes[index (length)].inverse; }

    SharedFftwPlans (const SharedFftwPlans&) = delete;
    SharedFftwPlans& operator= (const SharedFftwPlans&) = delete;

private:
    struct Plans
    {
        fftwf_plan forward = nullptr, inverse = nullptr;
    };

    SharedFftwPlans()
    {
        for (size_t i = 0; i < sizes.size(); ++i)
        {
            const int n = baseLength << i;
            // Planned on scratch buffers of the same alignment as every detector's own.
            const auto real = allocateForFftw (fftwf_alloc_real ((size_t) n));
            const auto spectrum = allocateForFftw (fftwf_alloc_complex ((size_t) (n / 2 + 1)));
            sizes[i].forward = fftwf_plan_dft_r2c_1d (n, real.get(), spectrum.get(), FFTW_ESTIMATE);
            sizes[i].inverse = fftwf_plan_dft_c2r_1d (n, spectrum.get(), real.get(), FFTW_ESTIMATE);
            jassert (sizes[i].forward != nullptr && sizes[i].inverse != nullptr);
        }
    }

    ~SharedFftwPlans()
    {
        for (const auto& plans : sizes)
            for (auto* plan : { plans.forward, plans.inverse })
                if (plan != nullptr)
                    fftwf_destroy_plan (plan);
    }

    static size_t index (int length) noexcept
    {
        return (size_t) juce::jlimit (0, 2, juce::findHighestSetBit ((juce::uint32) (length / baseLength)));
    }

    static constexpr int baseLength = 2 * baseHop;
    std::array<Plans, 3> sizes;
};
} // namespace

/** r(tau) = sum over n < W of x[n] x[n + tau] is the sum of the W / hop hop-long blocks'
    own correlations with what follows them, and a frame's blocks are the newest blocks of the
    hops before. A block's correlation is cut into chunks of hop lags, each the block
    (zero-padded) against the 2 hop samples from the chunk's first lag on, which are the newest
    2 hop samples of as many hops before: a product of two spectra of twice the hop. An
    analysis adds the last W / hop blocks' products for a chunk and turns only the chunks that
    its search reaches back into lags, one inverse transform each. A block's products are
    made as its hop arrives for as many chunks as the last search reached, the others when an
    analysis first needs them, and kept for the analyses after: the chunks that no search
    reaches cost nothing. */
struct PitchDetector::Correlator
{
    Correlator (int frameLengthToUse, int hopToUse)
        : n (frameLengthToUse)
        , block (hopToUse)
        , length (2 * hopToUse)
        , bins (hopToUse + 1)
        , blocks (frameLengthToUse / 2 / hopToUse)
        , spectrumFloats (2 * ((bins + 7) & ~7))
        , blockData (allocateForFftw (fftwf_alloc_real ((size_t) length)))
        , correlationData (allocateForFftw (fftwf_alloc_real ((size_t) (frameLengthToUse / 2 + hopToUse))))
        , blockSpectra (allocateForFftw (fftwf_alloc_real ((size_t) (2 * spectrumFloats))))
        , sum (allocateForFftw (fftwf_alloc_real ((size_t) spectrumFloats)))
        , segmentSpectra ((size_t) (spectrumFloats * segmentSlots()))
        , swappedSegments ((size_t) (spectrumFloats * segmentSlots()))
        , products ((size_t) (spectrumFloats * blocks * blocks))
        , productReady ((size_t) (blocks * blocks), 0)
        , spreadReal ((size_t) (spectrumFloats * blocks))
        , spreadImaginary ((size_t) (spectrumFloats * blocks))
        , forward (SharedFftwPlans::get().forward (length))
        , inverse (SharedFftwPlans::get().inverse (length))
    {
        // Only the block's first half is ever written: the zero padding stays for good.
        std::fill (blockData.get(), blockData.get() + length, 0.0f);
        reset();
    }

    /** With the detector's ring: the block before the first hop's is silence. */
    void reset() noexcept { std::fill (blockSpectra.get(), blockSpectra.get() + 2 * spectrumFloats, 0.0f); }

    /** Every hop from the reset on, silent or not (a later frame holds this hop's block):
        keeps the spectrum of the newest 2 hop samples, given newest first, and the newest
        block's spectrum, for its products with the chunks' segments up to longestLag (below
        W). */
    void takeHop (const float* newestFirst, int longestLag) noexcept
    {
        // The products that the next analyses will want are made now: as many chunks as the
        // last search reached, or after a frame without a search (silence, or no frame yet)
        // every chunk, so that a voice's first analysis costs no more than any other.
        const int ahead = searched ? invertedChunks : longestLag / block + 1;
        searched = false;

        newest = (newest + 1) % blocks;
        newestSegment = (newestSegment + 1) % segmentSlots();
        newestBlock = 1 - newestBlock;
        float* const a = blockSpectrum (newestBlock);
        std::copy (newestFirst, newestFirst + block, blockData.get());
        fftwf_execute_dft_r2c (forward, blockData.get(), reinterpret_cast<fftwf_complex*> (a));

        // The newest 2 hop samples are the newest block followed by the block before, which
        // was the newest a hop ago: delayed by half the transform length, its bins turn sign
        // by (-1)^k. Kept also with each bin's parts swapped, for the products.
        const float* const before = blockSpectrum (1 - newestBlock);
        float* const segment = segmentSpectrum (newestSegment);
        float* const swapped = swappedSegment (newestSegment);
        for (int i = 0; i < 2 * bins; i += 2)
        {
            const float sign = (i & 2) == 0 ? 1.0f : -1.0f; // bin i / 2 even or odd
            segment[i] = a[i] + sign * before[i];
            segment[i + 1] = a[i + 1] + sign * before[i + 1];
            swapped[i] = segment[i + 1];
            swapped[i + 1] = segment[i];
        }

        // Its products conj (a) s will each be one multiply-add of whole float arrays, which
        // vectorises: the block's bins spread as (re, re) and (im, -im). The same products as
        // bin by bin.
        float* const re = spreadRealOf (newest);
        float* const im = spreadImaginaryOf (newest);
        for (int i = 0; i < 2 * bins; i += 2)
        {
            re[i] = re[i + 1] = a[i];
            im[i] = a[i + 1];
            im[i + 1] = -a[i + 1];
        }
        std::fill_n (productReady.begin() + newest * blocks, blocks, 0);
        for (int chunk = 0; chunk < ahead; ++chunk)
            productOf (0, chunk);
    }

    void beginFrame (const float* /*newestFirst*/) noexcept
    {
        invertedChunks = 0;
        searched = true;
    }

    /** The frame's r(tau) for tau from first to last (below W), times correlationScale (FFTW
        leaves the inverse unnormalised). Valid at those lags and every lag asked for before
        in this frame. */
    const float* lags (int /*first*/, int last) noexcept
    {
        float* const r = correlationData.get();
        for (; invertedChunks <= last / block; ++invertedChunks)
        {
            // The chunk's products of the newest W / hop blocks, added oldest last.
            const int chunk = invertedChunks;
            float* const total = sum.get();
            const float* const newestProduct = productOf (0, chunk);
            std::copy (newestProduct, newestProduct + 2 * bins, total);
            for (int age = 1; age < blocks; ++age)
            {
                const float* const p = productOf (age, chunk);
                for (int i = 0; i < 2 * bins; ++i)
                    total[i] += p[i];
            }
            // Writes 2 hop values: the chunk's hop lags, then room that the next chunk overwrites.
            fftwf_execute_dft_c2r (inverse, reinterpret_cast<fftwf_complex*> (total), r + chunk * block);
        }
        return r;
    }

    const int n;

private:
    // A block's products reach back to the segment chunks - 1 hops before it, and the oldest
    // block of a window is blocks - 1 hops old: the segments of 2 blocks - 1 hops are kept.
    int segmentSlots() const noexcept { return 2 * blocks; }
    int older (int age) const noexcept { return (newest - age + blocks) % blocks; }
    int olderSegment (int age) const noexcept
    {
        return (newestSegment - age + segmentSlots()) % segmentSlots();
    }

    /** The product for a chunk of the block that arrived age hops ago, worked out the first
        time it is asked for from the spectra kept since that hop. */
    const float* productOf (int age, int chunk) noexcept
    {
        const int index = older (age);
        float* const p = product (index, chunk);
        if (productReady[(size_t) (index * blocks + chunk)])
            return p;
        const float* const straight = segmentSpectrum (olderSegment (age + chunk));
        const float* const turned = swappedSegment (olderSegment (age + chunk));
        const float* const re = spreadRealOf (index);
        const float* const im = spreadImaginaryOf (index);
        for (int i = 0; i < 2 * bins; ++i)
            p[i] = re[i] * straight[i] + im[i] * turned[i];
        productReady[(size_t) (index * blocks + chunk)] = 1;
        return p;
    }
    float* blockSpectrum (int index) noexcept
    {
        return blockSpectra.get() + (size_t) (index * spectrumFloats);
    }
    float* segmentSpectrum (int index) noexcept
    {
        return segmentSpectra.data() + (size_t) (index * spectrumFloats);
    }
    float* swappedSegment (int index) noexcept
    {
        return swappedSegments.data() + (size_t) (index * spectrumFloats);
    }
    float* product (int index, int chunk) noexcept
    {
        return products.data() + (size_t) ((index * blocks + chunk) * spectrumFloats);
    }
    float* spreadRealOf (int index) noexcept { return spreadReal.data() + (size_t) (index * spectrumFloats); }
    float* spreadImaginaryOf (int index) noexcept
    {
        return spreadImaginary.data() + (size_t) (index * spectrumFloats);
    }

public:
    const int block, length, bins;
    const int blocks; // W / hop: the blocks of a window, the hops whose results are kept, the most chunks
    // Floats from one kept spectrum to the next: a multiple of 16 keeps every one on FFTW's
    // alignment, which its plans were made for.
    const int spectrumFloats;
    const double correlationScale = 1.0 / (double) length;

private:
    std::unique_ptr<float[], FftwFree> blockData, correlationData, blockSpectra, sum; // 2 block spectra
    std::vector<float> segmentSpectra, swappedSegments; // segmentSlots() spectra each
    std::vector<float> products;                        // blocks x blocks: by hop, then chunk
    std::vector<char> productReady;                     // the same, whether worked out
    std::vector<float> spreadReal, spreadImaginary;     // blocks: each block's spectrum spread
    int newest = 0, newestSegment = 0, newestBlock = 0;
    int invertedChunks = 0; // chunks of the current frame's lags worked out
    bool searched = false;  // whether the last frame's lags were searched
    const fftwf_plan forward, inverse;
};

#else

namespace
{
// conj (a[k]) b[k] into a, over interleaved (re, im) bins. The imaginary part is written as a
// sum with a negated factor, which rounds exactly like the difference but lets the compiler
// compute both parts of a bin in one vector.
void multiplyConjugateInto (float* a, const float* b, int bins) noexcept
{
    for (int k = 0; k < bins; ++k)
    {
        const float ar = a[2 * k], ai = a[2 * k + 1];
        const float br = b[2 * k], bi = b[2 * k + 1];
        a[2 * k] = ar * br + ai * bi;
        a[2 * k + 1] = ar * bi + (-ai) * br;
    }
}
} // namespace

struct PitchDetector::Correlator
{
    Correlator (int frameLengthToUse, int /*hop*/)
        : n (frameLengthToUse)
        , fft (juce::findHighestSetBit ((juce::uint32) frameLengthToUse))
        , windowWork (2 * (size_t) n, 0.0f)
        , frameWork (2 * (size_t) n, 0.0f)
    {
    }

    void reset() noexcept {}
    void takeHop (const float*, int) noexcept {}

    /** Cross-correlates the frame's newest W samples (zero-padded) with the whole frame. */
    void beginFrame (const float* frame) noexcept
    {
        const int windowSamples = n / 2;
        float* const a = windowWork.data();
        float* const b = frameWork.data();
        // The forward transforms read only the first N floats of their buffers (the rest is
        // the room their output needs), so only the window's zero padding has to be written.
        std::copy (frame, frame + windowSamples, a);
        std::fill (a + windowSamples, a + n, 0.0f);
        std::copy (frame, frame + n, b);
        fft.performRealOnlyForwardTransform (a, true);
        fft.performRealOnlyForwardTransform (b, true);
        multiplyConjugateInto (a, b, n / 2 + 1);
        fft.performRealOnlyInverseTransform (a);
    }

    /** r(tau) for every lag up to W, times correlationScale; JUCE's inverse includes the 1 / N. */
    const float* lags (int /*first*/, int /*last*/) const noexcept { return windowWork.data(); }

    const int n;
    const double correlationScale = 1.0;
    juce::dsp::FFT fft;
    std::vector<float> windowWork; // 2 N: the layout the real-only FFT works in
    std::vector<float> frameWork;  // 2 N
};

#endif

void PitchDetector::CorrelatorDeleter::operator() (Correlator* c) const noexcept
{
    delete c;
}

PitchDetector::PitchDetector()
{
    prepare (fallbackSampleRate);
}

int PitchDetector::hopSizeFor (double sampleRate) noexcept
{
    return sizeFactorFor (servedSampleRate (sampleRate)) * baseHop;
}

void PitchDetector::prepare (double newSampleRate)
{
    static_assert (baseWindowLength / baseHop == hopsPerWindow, "a window is that many hops");
    sampleRate = servedSampleRate (newSampleRate);

    const int sizeFactor = sizeFactorFor (sampleRate);
    windowLength = sizeFactor * baseWindowLength;
    frameLength = 2 * windowLength;
    hop = hopSizeFor (sampleRate);
    challengesToWin = std::max (1, (int) std::ceil (octaveChallengeSeconds * sampleRate / hop));
    // The hop follows from the frame length, so an equal length keeps the correlator.
    if (correlator == nullptr || correlator->n != frameLength)
        correlator.reset (new Correlator (frameLength, hop));

    // Clamped while still in double, so that an extreme rate cannot overflow the int.
    const double shortest = std::floor (sampleRate / (double) maxFrequencyHz);
    tauMin = shortest < (double) smallestLag ? smallestLag
                                             : (int) std::min ((double) (windowLength - 4), shortest);
    const double longest = std::ceil (sampleRate / (double) minFrequencyHz);
    tauMax =
        longest >= (double) (tauMin + 2) ? (int) std::min ((double) (windowLength - 1), longest) : tauMin + 2;

    const auto n = (size_t) frameLength;
    const auto w = (size_t) windowLength;
    ring.assign (2 * n, 0.0f);
    difference.assign (w + 1, 0.0f);
    normalisedDifference.assign (w + 1, 1.0f);
    differenceTerms.assign (w + 1, 0.0);
    runningSums.assign (w + 1, 0.0);

    highPass.setDesign (
        *juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, prefilterHighPassHz, prefilterQ));
    lowPass.setDesign (
        *juce::dsp::IIR::Coefficients<float>::makeLowPass (sampleRate, prefilterLowPassHz, prefilterQ));

    reset();
}

void PitchDetector::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    correlator->reset();
    hopStatistics.fill ({});
    highPass.reset();
    lowPass.reset();
    writeIndex = 0;
    hopCounter = 0;
    samplesSinceReset = 0;
    lastPeriod = 0.0f;
    failCount = 0;
    octaveChallenges = 0;
    frequencyHz = 0.0f;
    periodSamples = 0.0f;
    levelDb = -96.0f;
    voiced = false;
}

bool PitchDetector::pushSample (float x) noexcept
{
    return pushSamples (&x, 1);
}

bool PitchDetector::pushSamples (const float* input, int numSamples) noexcept
{
#if VELQUIST_WIDE_CODE
    if (wideCode)
        return takeSamplesWide (input, numSamples);
#endif
    return takeSamples (input, numSamples);
}

#if VELQUIST_WIDE_CODE
VELQUIST_WIDE_ENTRY bool PitchDetector::takeSamplesWide (const float* input, int numSamples) noexcept
{
    return takeSamples (input, numSamples);
}
#endif

bool PitchDetector::takeSamples (const float* input, int numSamples) noexcept
{
    jassert (numSamples >= 0 && numSamples <= samplesToNextHop());
    // Locals keep the filters and the index in registers over the loop.
    auto hp = highPass;
    auto lp = lowPass;
    int index = writeIndex;
    float* const r = ring.data();
    const int mask = frameLength - 1;
    for (int i = 0; i < numSamples; ++i)
    {
        float x = input[i];
        if (!std::isfinite (x))
            x = 0.0f;

        float y = lp.processSample (hp.processSample (x));
        if (!std::isfinite (y))
        {
            // An overflowing input would otherwise leave the filter state at NaN for good.
            hp.reset();
            lp.reset();
            y = 0.0f;
        }

        // Written backwards and twice, N apart: the newest N samples, newest first, always lie
        // in one run from the write index, so a frame is read in place.
        index = (index - 1) & mask;
        r[index] = y;
        r[index + frameLength] = y;
    }
    highPass = hp;
    lowPass = lp;
    writeIndex = index;
    hopCounter += numSamples;
    samplesSinceReset += numSamples;

    if (hopCounter < hop)
        return false;

    hopCounter = 0;
    // Every hop, before the first frame is complete too: the first frame's older blocks.
    correlator->takeHop (newestFirst(), tauMax);
    takeHopStatistics();
    if (samplesSinceReset < frameLength)
        return false;

    analyse();
    return true;
}

void PitchDetector::takeHopStatistics() noexcept
{
    // The newest block's share of a window's energy and zero crossings (the pairs of samples
    // that end in it): a window's are the sums of the W / hop hops that brought its blocks in.
    // The energy in double, where the square of a float is exact, in four sums that do not wait
    // on each other's additions (the hop is a multiple of four).
    const float* const x = newestFirst();
    std::array<double, 4> partialEnergy{};
    for (int j = 0; j < hop; j += 4)
        for (size_t i = 0; i < partialEnergy.size(); ++i)
        {
            const auto sample = (double) x[j + (int) i];
            partialEnergy[i] += sample * sample;
        }
    int crossings = 0;
    for (int j = 1; j <= hop; ++j)
        crossings += crossesZero (x[j], x[j - 1]);
    newestHop = (newestHop + 1) % (int) hopStatistics.size();
    hopStatistics[(size_t) newestHop] = {
        (partialEnergy[0] + partialEnergy[1]) + (partialEnergy[2] + partialEnergy[3]), crossings
    };
}

void PitchDetector::analyse() noexcept
{
    const int w = windowLength;
    const float* const x = newestFirst();

    double energy = 0.0;
    // The hops' counts reach one pair past the window, from its oldest sample to the one before.
    int zeroCrossings = -crossesZero (x[w], x[w - 1]);
    for (const auto& h : hopStatistics)
    {
        energy += h.energy;
        zeroCrossings += h.crossings;
    }

    levelDb = (float) (20.0 * std::log10 (std::max (levelFloor, std::sqrt (energy / w))));
    if (gateThresholdDb > levelDb || energy < silentEnergy)
    {
        fail (Failure::silent);
        return;
    }

    correlator->beginFrame (x);
    lagScan = { 0.0, 0.0, energy, 0.0, 0 };
    difference[0] = 0.0f;
    normalisedDifference[0] = 1.0f;

    int candidate = findCandidate();
    if (lastPeriod > 0.0f && candidate > 0)
        candidate = applyOctaveGuard (candidate);

    if (candidate <= 0)
    {
        fail (Failure::noLag);
        return;
    }

    const float clarity = normalisedDifference[(size_t) candidate];
    const double zeroCrossingRateHz = zeroCrossings * sampleRate / (2.0 * w);
    const bool noisy = zeroCrossingRateHz > noisyZeroCrossingRateHz && clarity > noisyClarityLimit;
    if (clarity > clarityLimit || noisy)
    {
        fail (Failure::unclear);
        return;
    }

    const float period = refinePeriod (candidate);
    const auto frequency = (float) (sampleRate / (double) period);
    // Written so that a NaN, which an overflowing input can make of the difference function,
    // fails too.
    if (!(frequency >= minFrequencyHz && frequency <= maxFrequencyHz))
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

void PitchDetector::evaluateThrough (int lag) noexcept
{
    if (lag <= lagScan.evaluated)
        return;
    // In runs of lags, so that the loops keep their pace and the divisions vectorise.
    const int first = lagScan.evaluated + 1;
    const int last = std::min (tauMax, std::max (lag, lagScan.evaluated + lagsPerRun));
    const int w = windowLength;
    const float* const x = newestFirst();
    // r(tau) = sum over n < W of x[n] x[n + tau], by FFT cross-correlation.
    const float* const correlation = correlator->lags (first, last);
    // Twice r(tau); the scale is 1 or the inverse of a power of two, so it rounds nothing.
    const double twiceCorrelationScale = 2.0 * correlator->correlationScale;
    const double energy = lagScan.windowEnergy;

    float* const d = difference.data();
    float* const dn = normalisedDifference.data();
    double* const terms = differenceTerms.data();
    double* const sums = runningSums.data();
    // The window lagged by tau has the window's energy without the tau samples before it and
    // with the tau samples after it (W + tauMax < N): two running sums, with the difference
    // function's own in the same loop, so that their chains of additions overlap.
    double leftBehind = lagScan.leftBehind;
    double takenIn = lagScan.takenIn;
    double runningSum = lagScan.runningSum;
    VELQUIST_UNROLL_SEQUENTIAL_SUM
    for (int tau = first; tau <= last; ++tau)
    {
        const auto early = (double) x[tau - 1];
        const auto late = (double) x[w + tau - 1];
        leftBehind += early * early;
        takenIn += late * late;
        const double lagged = (energy - leftBehind) + takenIn;
        const double term =
            std::max (0.0, lagged + energy - (double) correlation[tau] * twiceCorrelationScale);
        terms[tau] = term;
        d[tau] = (float) term;
        runningSum += term;
        sums[tau] = runningSum;
    }
    // The sums never decrease (d >= 0), so only a first run of lags can lie at the floor.
    int tau = first;
    for (; tau <= last && !(sums[tau] > runningSumFloor); ++tau)
        dn[tau] = 1.0f;
    for (; tau <= last; ++tau)
        dn[tau] = (float) ((double) tau * terms[tau] / sums[tau]);

    lagScan = { leftBehind, takenIn, energy, runningSum, last };
}

int PitchDetector::findCandidate() noexcept
{
    const float* const dn = normalisedDifference.data();

    // The first dip under the threshold, followed down to its local minimum: the shortest
    // clearly periodic lag, which avoids picking a multiple of the period. Lags past the dip
    // are never worked out.
    for (int tau = tauMin; tau <= tauMax; ++tau)
    {
        evaluateThrough (tau);
        if (dn[tau] < absoluteThreshold)
        {
            for (; tau + 1 <= tauMax; ++tau)
            {
                evaluateThrough (tau + 1);
                if (!(dn[tau + 1] < dn[tau]))
                    break;
            }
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

int PitchDetector::applyOctaveGuard (int candidate) noexcept
{
    const float ratio = (float) candidate / lastPeriod;
    if (ratio <= octaveJumpAbove && ratio >= octaveJumpBelow)
    {
        octaveChallenges = 0;
        return candidate;
    }

    const auto limit = [this] (int tau) { return tau < tauMin ? tauMin : std::min (tau, tauMax); };
    const int lo = limit ((int) std::floor (guardSearchBelow * lastPeriod));
    const int hi = limit ((int) std::ceil (guardSearchAbove * lastPeriod));
    if (lo > hi)
        return candidate;

    evaluateThrough (hi);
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

    const bool guardHolds =
        best > 0 && bestValue < guardGoodMinimum && bestValue < dn[candidate] + guardMarginOverCandidate;
    if (!guardHolds)
    {
        octaveChallenges = 0;
        return candidate;
    }

    // A lag an octave up is also a period of the old pitch's signal (and the reverse for a
    // subharmonic), so the old dip stays good after a real leap. What tells a leap from a
    // passing octave error is that the new lag is clear and about as deep as the old one;
    // once it has stayed so for a short while, it wins.
    const bool challengerStrong = dn[candidate] < absoluteThreshold &&
                                  dn[candidate] <= bestValue + octaveChallengeMargin &&
                                  dn[candidate] <= octaveChallengeRatio * bestValue + octaveChallengeFloor;
    octaveChallenges = challengerStrong ? octaveChallenges + 1 : 0;
    if (octaveChallenges >= challengesToWin)
    {
        octaveChallenges = 0;
        return candidate;
    }
    return best;
}

float PitchDetector::refinePeriod (int candidate) noexcept
{
    auto period = (float) candidate;
    if (candidate <= tauMin || candidate >= tauMax)
        return period;
    evaluateThrough (candidate + 1);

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
    octaveChallenges = 0;
    if (forgets && failCount > failuresBeforeForgetting)
        lastPeriod = 0.0f;
}

} // namespace velquist
