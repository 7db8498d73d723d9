#include "PolyphaseOversampler.h"

#include <cstdint>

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
/** Both channels and both paths of one half-band at once, one lane each: left direct, left
    delayed, right direct, right delayed. Lane by lane the arithmetic is the scalar one. The
    delayed path may have one section less; its lanes are read out before that section. */
template <bool up, int directCount, int totalCount>
void runHalfBandLanes (const float* alpha, std::array<float*, 2> v, std::array<float*, 2> delay,
                       std::array<const float*, 2> in, std::array<float*, 2> out, int n) noexcept
{
    using Vec = juce::dsp::SIMDRegister<float>;
    constexpr int delayedCount = totalCount - directCount;
    static_assert (delayedCount <= directCount && directCount - delayedCount <= 1);

    alignas (16) float lanes[4];

    Vec a[(size_t) directCount], s[(size_t) directCount];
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
        Vec x = Vec::fromRawArray (lanes);
        for (int k = 0; k < delayedCount; ++k)
        {
            const Vec y = a[k] * x + s[k];
            s[k] = x - a[k] * y;
            x = y;
        }
        if constexpr (directCount > delayedCount)
        {
            // The delayed path is done: take its lanes before the direct path's last section.
            alignas (16) float delayedOut[4];
            x.copyToRawArray (delayedOut);
            constexpr int k = directCount - 1;
            const Vec y = a[k] * x + s[k];
            s[k] = x - a[k] * y;
            y.copyToRawArray (lanes);
            lanes[1] = delayedOut[1];
            lanes[3] = delayedOut[3];
        }
        else
        {
            x.copyToRawArray (lanes);
        }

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
    *delay[0] = dL;
    *delay[1] = dR;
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
