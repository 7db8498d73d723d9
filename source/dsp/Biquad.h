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

} // namespace velquist
