#include "PolyphaseOversampler.h"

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
} // namespace

void PolyphaseOversampler::upsample (const HalfBand& f, HalfBandState& state, const float* in, float* out,
                                     int n) noexcept
{
    float unused = 0.0f;
    runHalfBand<true> (f.alpha.data(), state.v.data(), unused, f.directSections, f.numSections, in, out, n);
}

void PolyphaseOversampler::downsample (const HalfBand& f, HalfBandState& state, const float* in, float* out,
                                       int n) noexcept
{
    runHalfBand<false> (f.alpha.data(), state.v.data(), state.delay, f.directSections, f.numSections, in, out,
                        n);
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
