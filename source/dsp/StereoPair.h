#pragma once

#include <juce_dsp/juce_dsp.h>

namespace velquist
{

/** Left and right in one register (lanes 0 and 1) where both channels run the same step, so
    that one instruction does the work of two; each lane does exactly the scalar arithmetic.
    Without SIMD (VELQUIST_SIMD=OFF, or a CPU JUCE has no registers for) it is two floats. */
#if JUCE_USE_SIMD
struct StereoPair
{
    juce::dsp::SIMDRegister<float> v;
};

inline StereoPair makePair (float l, float r) noexcept
{
    using Vec = juce::dsp::SIMDRegister<float>;
    static_assert (Vec::size() % 2 == 0, "whole pairs");
    // The pair repeated in every lane pair: the compiler then builds the register in two
    // instructions, where zeroed upper lanes cost a trip through memory.
    alignas (Vec::SIMDRegisterSize) float lanes[Vec::size()];
    for (size_t i = 0; i < Vec::size(); i += 2)
    {
        lanes[i] = l;
        lanes[i + 1] = r;
    }
    return { Vec::fromRawArray (lanes) };
}
inline float leftOf (StereoPair p) noexcept
{
    return p.v.get (0);
}
inline float rightOf (StereoPair p) noexcept
{
    return p.v.get (1);
}
inline StereoPair operator* (StereoPair a, StereoPair b) noexcept
{
    return { a.v * b.v };
}
inline StereoPair operator+ (StereoPair a, StereoPair b) noexcept
{
    return { a.v + b.v };
}
inline StereoPair operator- (StereoPair a, StereoPair b) noexcept
{
    return { a.v - b.v };
}
#else
struct StereoPair
{
    float l, r;
};

inline StereoPair makePair (float l, float r) noexcept
{
    return { l, r };
}
inline float leftOf (StereoPair p) noexcept
{
    return p.l;
}
inline float rightOf (StereoPair p) noexcept
{
    return p.r;
}
inline StereoPair operator* (StereoPair a, StereoPair b) noexcept
{
    return { a.l * b.l, a.r * b.r };
}
inline StereoPair operator+ (StereoPair a, StereoPair b) noexcept
{
    return { a.l + b.l, a.r + b.r };
}
inline StereoPair operator- (StereoPair a, StereoPair b) noexcept
{
    return { a.l - b.l, a.r - b.r };
}
#endif

/** The same value in both lanes. */
inline StereoPair bothOf (float value) noexcept
{
    return makePair (value, value);
}

} // namespace velquist
