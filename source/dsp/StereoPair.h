#pragma once

#include <juce_dsp/juce_dsp.h>

#if JUCE_USE_SSE_INTRINSICS
#include <xmmintrin.h>
#endif

namespace velquist
{

/** Left and right in one register (lanes 0 and 1) where both channels run the same step, so
    that one instruction does the work of two; each lane does exactly the scalar arithmetic. */
#if JUCE_USE_SSE_INTRINSICS
struct StereoPair
{
    __m128 v;
};

inline StereoPair makePair (float l, float r) noexcept
{
    return { _mm_setr_ps (l, r, 0.0f, 0.0f) };
}
inline float leftOf (StereoPair p) noexcept
{
    return _mm_cvtss_f32 (p.v);
}
inline float rightOf (StereoPair p) noexcept
{
    return _mm_cvtss_f32 (_mm_shuffle_ps (p.v, p.v, _MM_SHUFFLE (1, 1, 1, 1)));
}
inline StereoPair operator* (StereoPair a, StereoPair b) noexcept
{
    return { _mm_mul_ps (a.v, b.v) };
}
inline StereoPair operator+ (StereoPair a, StereoPair b) noexcept
{
    return { _mm_add_ps (a.v, b.v) };
}
inline StereoPair operator- (StereoPair a, StereoPair b) noexcept
{
    return { _mm_sub_ps (a.v, b.v) };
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
