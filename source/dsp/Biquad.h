#pragma once

#include "StereoPair.h"

#include <array>
#include <juce_dsp/juce_dsp.h>
#include <type_traits>

namespace velquist
{

/** One second-order section with the framework's designs and exactly the arithmetic of
    juce::dsp::IIR::Filter<float>::processSample for order 2 (transposed direct form II), but
    with coefficients and state held by value: a copy in a local keeps them in registers over a
    loop, and no order check runs per sample. Value is float for one channel, or StereoPair for
    left and right run together with one design (each lane does the one-channel arithmetic).
    Plain value type; any thread that owns it. */
template <typename Value>
class BiquadOf
{
public:
    /** Copies a second-order design (b0, b1, b2, a1, a2 normalised by a0); keeps the state. */
    void setDesign (const juce::dsp::IIR::Coefficients<float>& design) noexcept
    {
        jassert (design.getFilterOrder() == 2);
        const float* c = design.coefficients.begin();
        b0 = fill (c[0]);
        b1 = fill (c[1]);
        b2 = fill (c[2]);
        a1 = fill (c[3]);
        a2 = fill (c[4]);
    }

    /** The same from the framework's raw design (b0, b1, b2, a0, a1, a2), normalised exactly as
        its coefficient objects normalise it; unlike them, it allocates nothing. */
    void setDesign (const std::array<float, 6>& raw) noexcept
    {
        const float a0 = raw[3];
        const float a0Inverse = a0 != 0.0f ? 1.0f / a0 : 0.0f;
        b0 = fill (raw[0] * a0Inverse);
        b1 = fill (raw[1] * a0Inverse);
        b2 = fill (raw[2] * a0Inverse);
        a1 = fill (raw[4] * a0Inverse);
        a2 = fill (raw[5] * a0Inverse);
    }

    /** Clears the state. */
    void reset() noexcept
    {
        s1 = fill (0.0f);
        s2 = fill (0.0f);
    }

    Value processSample (Value x) noexcept
    {
        const Value y = (b0 * x) + s1;
        s1 = (b1 * x) - (a1 * y) + s2;
        s2 = (b2 * x) - (a2 * y);
        return y;
    }

private:
    static Value fill (float v) noexcept
    {
        if constexpr (std::is_same_v<Value, float>)
            return v;
        else
            return bothOf (v);
    }

    // Flat until designed.
    Value b0 = fill (1.0f), b1 = fill (0.0f), b2 = fill (0.0f), a1 = fill (0.0f), a2 = fill (0.0f);
    Value s1 = fill (0.0f), s2 = fill (0.0f);
};

using Biquad = BiquadOf<float>;
using StereoBiquad = BiquadOf<StereoPair>;

/** Two designs on the same stereo input. Where a register has lane pairs to spare (four
    lanes or more), the first design runs in lanes 0 and 1 and the second in lanes 2 and 3 of
    one register, so one step does the work of both; each lane does exactly the one-channel
    arithmetic of StereoBiquad. Otherwise it is two StereoBiquads. Plain value type. */
class DualStereoBiquad
{
public:
    void setDesigns (const juce::dsp::IIR::Coefficients<float>& first,
                     const juce::dsp::IIR::Coefficients<float>& second) noexcept
    {
#if JUCE_USE_SIMD
        if constexpr (lanesToSpare)
        {
            jassert (first.getFilterOrder() == 2 && second.getFilterOrder() == 2);
            const float* c1 = first.coefficients.begin();
            const float* c2 = second.coefficients.begin();
            b0 = fill (c1[0], c2[0]);
            b1 = fill (c1[1], c2[1]);
            b2 = fill (c1[2], c2[2]);
            a1 = fill (c1[3], c2[3]);
            a2 = fill (c1[4], c2[4]);
            return;
        }
#endif
        firstFilter.setDesign (first);
        secondFilter.setDesign (second);
    }

    void reset() noexcept
    {
#if JUCE_USE_SIMD
        s1 = Vec (0.0f);
        s2 = Vec (0.0f);
#endif
        firstFilter.reset();
        secondFilter.reset();
    }

    struct Outputs
    {
        StereoPair first, second;
    };

    Outputs processSample (StereoPair x) noexcept
    {
#if JUCE_USE_SIMD
        if constexpr (lanesToSpare)
        {
            // makePair repeats the pair in every lane pair, so x already feeds both designs.
            const Vec y = (b0 * x.v) + s1;
            s1 = (b1 * x.v) - (a1 * y) + s2;
            s2 = (b2 * x.v) - (a2 * y);
            return { { y }, { makePair (y.get (2), y.get (3)) } };
        }
#endif
        return { firstFilter.processSample (x), secondFilter.processSample (x) };
    }

private:
#if JUCE_USE_SIMD
    using Vec = juce::dsp::SIMDRegister<float>;
    static constexpr bool lanesToSpare = Vec::size() >= 4 && Vec::size() % 4 == 0;

    /** The first value in lanes 0 and 1 of every four, the second in lanes 2 and 3. */
    static Vec fill (float first, float second) noexcept
    {
        alignas (Vec::SIMDRegisterSize) float lanes[Vec::size()];
        for (size_t i = 0; i < Vec::size(); ++i)
            lanes[i] = (i % 4) < 2 ? first : second;
        return Vec::fromRawArray (lanes);
    }

    // Flat until designed.
    Vec b0 = Vec (1.0f), b1 = Vec (0.0f), b2 = Vec (0.0f), a1 = Vec (0.0f), a2 = Vec (0.0f);
    Vec s1 = Vec (0.0f), s2 = Vec (0.0f);
#endif
    StereoBiquad firstFilter, secondFilter; // without lanes to spare
};

} // namespace velquist
