#include "PolyphaseOversampler.h"

#include <cstdint>

// Where the framework's SIMD registers are SSE ones, both stages of a direction run in one pass
// on them; the shuffles between the stages have no portable form.
#if JUCE_INTEL && JUCE_USE_SIMD && !defined(__AVX2__)
#define VELQUIST_SSE_LANES 1
#include <emmintrin.h>
#else
#define VELQUIST_SSE_LANES 0
#endif

namespace velquist
{

namespace
{
// The framework's maximum-quality settings for two stages: transition widths are halved in
// the first stage, and each later stage may stop 10 dB less deep.
constexpr float transitionWidthUp = 0.10f;
constexpr float transitionWidthDown = 0.12f;
constexpr float stopbandDbUp = -90.0f;
constexpr float stopbandDbDown = -75.0f;
constexpr float stopbandDbPerStage = 10.0f;
/** One half-band filter over a block, with the section count known to the compiler so that the
    states and coefficients stay in registers. Total < 0 means a count known only at run time.
    Up: every input gives the direct path's and then the delayed path's output. Down: every
    pair of inputs gives one output, the direct path's plus the delayed path's previous one. */
template <bool up, int directCount, int totalCount>
void runHalfBand (const float* alpha, float* v, float& delay, int direct, int total, const float* in,
                  float* out, int n) noexcept
{
    constexpr int maxSections = 16;
    if constexpr (totalCount > 0)
    {
        direct = directCount;
        total = totalCount;
    }
    float a[maxSections], s[maxSections];
    for (int k = 0; k < total; ++k)
    {
        a[k] = alpha[k];
        s[k] = v[k];
    }
    float d = delay;

    for (int i = 0; i < n; ++i)
    {
        float x = up ? in[i] : in[2 * i];
        for (int k = 0; k < direct; ++k)
        {
            const float y = a[k] * x + s[k];
            s[k] = x - a[k] * y;
            x = y;
        }
        const float directOut = x;

        x = up ? in[i] : in[2 * i + 1];
        for (int k = direct; k < total; ++k)
        {
            const float y = a[k] * x + s[k];
            s[k] = x - a[k] * y;
            x = y;
        }

        if constexpr (up)
        {
            out[2 * i] = directOut;
            out[2 * i + 1] = x;
        }
        else
        {
            out[i] = (d + directOut) * 0.5f;
            d = x;
        }
    }

    for (int k = 0; k < total; ++k)
        v[k] = s[k];
    delay = d;
}

template <bool up>
void runHalfBand (const float* alpha, float* v, float& delay, int direct, int total, const float* in,
                  float* out, int n) noexcept
{
    // The four designs of the maximum-quality two-stage oversampler.
    if (direct == 4 && total == 7)
        runHalfBand<up, 4, 7> (alpha, v, delay, direct, total, in, out, n);
    else if (direct == 3 && total == 5)
        runHalfBand<up, 3, 5> (alpha, v, delay, direct, total, in, out, n);
    else if (direct == 3 && total == 6)
        runHalfBand<up, 3, 6> (alpha, v, delay, direct, total, in, out, n);
    else if (direct == 2 && total == 4)
        runHalfBand<up, 2, 4> (alpha, v, delay, direct, total, in, out, n);
    else
        runHalfBand<up, 0, -1> (alpha, v, delay, direct, total, in, out, n);
}

#if JUCE_USE_SIMD
using Vec = juce::dsp::SIMDRegister<float>;

/** One half-band's sections for both channels and both paths at once, one lane each: left
    direct, left delayed, right direct, right delayed; lane by lane the arithmetic is the
    scalar one. The delayed path may have one section less: its lanes leave before that
    section. The states live here while a loop runs and go back to the filter after it. */
template <int directCount, int totalCount>
struct HalfBandLanes
{
    static constexpr int delayedCount = totalCount - directCount;
    static_assert (delayedCount <= directCount && directCount - delayedCount <= 1);

    Vec a[(size_t) directCount], s[(size_t) directCount];
    Vec::vMaskType directLanes, delayedLanes;

    HalfBandLanes (const float* alpha, std::array<float*, 2> v) noexcept
    {
        alignas (16) float lanes[4];
        for (int k = 0; k < directCount; ++k)
        {
            const bool delayedToo = k < delayedCount;
            lanes[0] = lanes[2] = alpha[k];
            lanes[1] = lanes[3] = delayedToo ? alpha[directCount + k] : 0.0f;
            a[k] = Vec::fromRawArray (lanes);
            lanes[0] = v[0][k];
            lanes[1] = delayedToo ? v[0][directCount + k] : 0.0f;
            lanes[2] = v[1][k];
            lanes[3] = delayedToo ? v[1][directCount + k] : 0.0f;
            s[k] = Vec::fromRawArray (lanes);
        }
        alignas (16) const Vec::MaskType mask[4] = { ~0u, 0u, ~0u, 0u };
        directLanes = Vec::vMaskType::fromRawArray (mask);
        delayedLanes = ~directLanes;
    }

    void save (std::array<float*, 2> v) const noexcept
    {
        alignas (16) float lanes[4];
        for (int k = 0; k < directCount; ++k)
        {
            s[k].copyToRawArray (lanes);
            v[0][k] = lanes[0];
            v[1][k] = lanes[2];
            if (k < delayedCount)
            {
                v[0][directCount + k] = lanes[1];
                v[1][directCount + k] = lanes[3];
            }
        }
    }

    Vec step (Vec x) noexcept
    {
        for (int k = 0; k < delayedCount; ++k)
            x = section (k, x);
        if constexpr (directCount > delayedCount)
        {
            const Vec y = section (directCount - 1, x);
            return Vec::fromNative (
                Vec::NativeOps::bit_or ((y & directLanes).value, (x & delayedLanes).value));
        }
        return x;
    }

private:
    Vec section (int k, Vec x) noexcept
    {
        const Vec y = a[k] * x + s[k];
        s[k] = x - a[k] * y;
        return y;
    }
};

/** One half-band over both channels, its paths and channels in the lanes of one register. */
template <bool up, int directCount, int totalCount>
void runHalfBandLanes (const float* alpha, std::array<float*, 2> v, std::array<float*, 2> delay,
                       std::array<const float*, 2> in, std::array<float*, 2> out, int n) noexcept
{
    HalfBandLanes<directCount, totalCount> filter (alpha, v);
    alignas (16) float lanes[4];
    float dL = *delay[0], dR = *delay[1];

    for (int i = 0; i < n; ++i)
    {
        if constexpr (up)
        {
            lanes[0] = lanes[1] = in[0][i];
            lanes[2] = lanes[3] = in[1][i];
        }
        else
        {
            lanes[0] = in[0][2 * i];
            lanes[1] = in[0][2 * i + 1];
            lanes[2] = in[1][2 * i];
            lanes[3] = in[1][2 * i + 1];
        }
        filter.step (Vec::fromRawArray (lanes)).copyToRawArray (lanes);

        if constexpr (up)
        {
            out[0][2 * i] = lanes[0];
            out[0][2 * i + 1] = lanes[1];
            out[1][2 * i] = lanes[2];
            out[1][2 * i + 1] = lanes[3];
        }
        else
        {
            out[0][i] = (dL + lanes[0]) * 0.5f;
            dL = lanes[1];
            out[1][i] = (dR + lanes[2]) * 0.5f;
            dR = lanes[3];
        }
    }

    filter.save (v);
    *delay[0] = dL;
    *delay[1] = dR;
}
#endif

#if VELQUIST_SSE_LANES
/** Both upsampling stages in one pass, so that their recursions overlap: each input sample
    gives the first stage's two outputs, each of which gives the second stage's two. */
template <int direct1, int total1, int direct2, int total2>
void upsampleTwoStages (const float* alpha1, std::array<float*, 2> v1, const float* alpha2,
                        std::array<float*, 2> v2, const float* inL, const float* inR, float* outL,
                        float* outR, int n) noexcept
{
    HalfBandLanes<direct1, total1> first (alpha1, v1);
    HalfBandLanes<direct2, total2> second (alpha2, v2);
    for (int i = 0; i < n; ++i)
    {
        const __m128 twice = first.step (_mm_setr_ps (inL[i], inL[i], inR[i], inR[i])).value;
        const __m128 even = second.step (_mm_shuffle_ps (twice, twice, _MM_SHUFFLE (2, 2, 0, 0))).value;
        const __m128 odd = second.step (_mm_shuffle_ps (twice, twice, _MM_SHUFFLE (3, 3, 1, 1))).value;
        _mm_storeu_ps (outL + 4 * i, _mm_movelh_ps (even, odd));
        _mm_storeu_ps (outR + 4 * i, _mm_movehl_ps (odd, even));
    }
    first.save (v1);
    second.save (v2);
}

/** Both downsampling stages in one pass: each four input samples give the first stage's two
    outputs, which give the second stage's one. Each output is the direct path's plus the
    delayed path's from the pair before, halved; those wait in lanes 0 and 2 of a register. */
template <int direct1, int total1, int direct2, int total2>
void downsampleTwoStages (const float* alpha1, std::array<float*, 2> v1, std::array<float*, 2> delay1,
                          const float* alpha2, std::array<float*, 2> v2, std::array<float*, 2> delay2,
                          const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    HalfBandLanes<direct1, total1> first (alpha1, v1);
    HalfBandLanes<direct2, total2> second (alpha2, v2);
    const __m128 half = _mm_set1_ps (0.5f);
    __m128 waiting1 = _mm_setr_ps (*delay1[0], 0.0f, *delay1[1], 0.0f);
    __m128 waiting2 = _mm_setr_ps (*delay2[0], 0.0f, *delay2[1], 0.0f);
    const auto output = [half] (__m128 y, __m128& waiting)
    {
        const __m128 out = _mm_mul_ps (_mm_add_ps (waiting, y), half);
        waiting = _mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 3, 1, 1));
        return out;
    };
    for (int i = 0; i < n; ++i)
    {
        const __m128 left = _mm_loadu_ps (inL + 4 * i), right = _mm_loadu_ps (inR + 4 * i);
        const __m128 early = output (first.step (_mm_movelh_ps (left, right)).value, waiting1);
        const __m128 late = output (first.step (_mm_movehl_ps (right, left)).value, waiting1);
        const __m128 pairs = _mm_shuffle_ps (early, late, _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 out =
            output (second.step (_mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (3, 1, 2, 0))).value, waiting2);
        outL[i] = _mm_cvtss_f32 (out);
        outR[i] = _mm_cvtss_f32 (_mm_movehl_ps (out, out));
    }
    first.save (v1);
    second.save (v2);
    *delay1[0] = _mm_cvtss_f32 (waiting1);
    *delay1[1] = _mm_cvtss_f32 (_mm_movehl_ps (waiting1, waiting1));
    *delay2[0] = _mm_cvtss_f32 (waiting2);
    *delay2[1] = _mm_cvtss_f32 (_mm_movehl_ps (waiting2, waiting2));
}
#endif

template <bool up>
void runStereo (const float* alpha, int direct, int total, std::array<float*, 2> v,
                std::array<float*, 2> delay, std::array<const float*, 2> in, std::array<float*, 2> out,
                int n) noexcept
{
#if JUCE_USE_SIMD
    if constexpr (juce::dsp::SIMDRegister<float>::size() == 4)
    {
        // The four designs of the maximum-quality two-stage oversampler.
        if (direct == 4 && total == 7)
            return runHalfBandLanes<up, 4, 7> (alpha, v, delay, in, out, n);
        if (direct == 3 && total == 5)
            return runHalfBandLanes<up, 3, 5> (alpha, v, delay, in, out, n);
        if (direct == 3 && total == 6)
            return runHalfBandLanes<up, 3, 6> (alpha, v, delay, in, out, n);
        if (direct == 2 && total == 4)
            return runHalfBandLanes<up, 2, 4> (alpha, v, delay, in, out, n);
    }
#endif
    for (size_t ch = 0; ch < 2; ++ch)
        runHalfBand<up> (alpha, v[ch], *delay[ch], direct, total, in[ch], out[ch], n);
}
} // namespace

void PolyphaseOversampler::upsample (const HalfBand& f, StatePair& states, const float* inL, const float* inR,
                                     float* outL, float* outR, int n) noexcept
{
    float unused[2] = {};
    runStereo<true> (f.alpha.data(), f.directSections, f.numSections,
                     { states[0].v.data(), states[1].v.data() }, { &unused[0], &unused[1] }, { inL, inR },
                     { outL, outR }, n);
}

void PolyphaseOversampler::downsample (const HalfBand& f, StatePair& states, const float* inL,
                                       const float* inR, float* outL, float* outR, int n) noexcept
{
    runStereo<false> (f.alpha.data(), f.directSections, f.numSections,
                      { states[0].v.data(), states[1].v.data() }, { &states[0].delay, &states[1].delay },
                      { inL, inR }, { outL, outR }, n);
}

void PolyphaseOversampler::upsampleFourTimes (const float* left, const float* right, int n) noexcept
{
    float* l4 = fourTimes[0].data();
    float* r4 = fourTimes[1].data();
#if VELQUIST_SSE_LANES
    // The designs of the maximum-quality two-stage oversampler.
    if (up1.directSections == 4 && up1.numSections == 7 && up2.directSections == 3 && up2.numSections == 5)
        return upsampleTwoStages<4, 7, 3, 5> (
            up1.alpha.data(), { up1State[0].v.data(), up1State[1].v.data() }, up2.alpha.data(),
            { up2State[0].v.data(), up2State[1].v.data() }, left, right, l4, r4, n);
#endif
    float* l2 = twice[0].data();
    float* r2 = twice[1].data();
    upsample (up1, up1State, left, right, l2, r2, n);
    upsample (up2, up2State, l2, r2, l4, r4, 2 * n);
}

void PolyphaseOversampler::downsampleFourTimes (float* left, float* right, int n) noexcept
{
    const float* l4 = fourTimes[0].data();
    const float* r4 = fourTimes[1].data();
#if VELQUIST_SSE_LANES
    if (down2.directSections == 2 && down2.numSections == 4 && down1.directSections == 3 &&
        down1.numSections == 6)
        return downsampleTwoStages<2, 4, 3, 6> (
            down2.alpha.data(), { down2State[0].v.data(), down2State[1].v.data() },
            { &down2State[0].delay, &down2State[1].delay }, down1.alpha.data(),
            { down1State[0].v.data(), down1State[1].v.data() },
            { &down1State[0].delay, &down1State[1].delay }, l4, r4, left, right, n);
#endif
    float* l2 = twice[0].data();
    float* r2 = twice[1].data();
    downsample (down2, down2State, l4, r4, l2, r2, 2 * n);
    downsample (down1, down1State, l2, r2, left, right, n);
}

PolyphaseOversampler::PolyphaseOversampler()
{
    for (int stage = 0; stage < 2; ++stage)
    {
        const float widthScale = stage == 0 ? 0.5f : 1.0f;
        auto& up = stage == 0 ? up1 : up2;
        auto& down = stage == 0 ? down1 : down2;
        up = design (transitionWidthUp * widthScale, stopbandDbUp + stopbandDbPerStage * (float) stage);
        down = design (transitionWidthDown * widthScale, stopbandDbDown + stopbandDbPerStage * (float) stage);
    }
}

PolyphaseOversampler::HalfBand PolyphaseOversampler::design (float transitionWidth, float stopbandDb)
{
    const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (
        transitionWidth, stopbandDb);
    HalfBand f;
    auto add = [&f] (float alpha)
    {
        jassert (f.numSections < maxSections);
        if (f.numSections < maxSections)
            f.alpha[(size_t) f.numSections++] = alpha;
    };

    // The delayed path's first entry is the pure delay, realised by the path split itself.
    for (int i = 0; i < structure.directPath.size(); ++i)
        add (structure.directPath.getObjectPointer (i)->coefficients[0]);
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        add (structure.delayedPath.getObjectPointer (i)->coefficients[0]);

    f.directSections = f.numSections - f.numSections / 2;
    return f;
}

void PolyphaseOversampler::reset() noexcept
{
    for (auto* states : { &up1State, &down1State, &up2State, &down2State })
        for (auto& state : *states)
            state = HalfBandState{};
}

void PolyphaseOversampler::snapToZero (HalfBandState& state, int numSections) noexcept
{
    for (int s = 0; s < numSections; ++s)
        juce::dsp::util::snapToZero (state.v[(size_t) s]);
}

} // namespace velquist
