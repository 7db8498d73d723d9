#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velquist
{

/** Hyperbolic tangent in single precision, within 1.8e-7 of the exact value relative to the
    result over the whole float range (std::tanh: 1.7e-7); tanh (+-inf) = +-1 and a NaN stays
    NaN. Free of branches and library calls, so loops over it vectorise with plain SSE2; the
    clamp and the NaN test work on the bit pattern because float selects would not. Any thread. */
inline float fastTanh (float x) noexcept
{
    // tanh |x| = m / (m + 2) with m = expm1 (2 |x|). expm1 (y) = 2^n (expm1 (r) + 1) - 1 with
    // y = n ln2 + r and |r| <= ln2 / 2; n = 0 below ln2 / 2, so small inputs keep their full
    // relative precision and nothing cancels.
    constexpr std::uint32_t magnitudeMask = 0x7fffffffu;
    constexpr std::uint32_t infinityBits = 0x7f800000u;
    constexpr std::uint32_t tenBits = 0x41200000u; // 10.0f; tanh (10) rounds to 1
    constexpr float inverseLn2 = 1.44269504088896341f;
    constexpr float ln2High = 0.693145751953125f; // few mantissa bits: n * ln2High is exact
    constexpr float ln2Low = 1.42860682030941723212e-6f;
    constexpr float roundingShift = 12582912.0f;
    constexpr std::uint32_t roundingShiftBits = 0x4b400000u;

    std::uint32_t xBits;
    std::memcpy (&xBits, &x, sizeof (x));
    const std::uint32_t absBits = xBits & magnitudeMask;
    // A NaN keeps NaN bits through the clamp and poisons every step below. Integer min and
    // mask rather than float selects, which the compiler would turn into branches.
    const std::uint32_t nanBits = (std::uint32_t) - (std::int32_t) (absBits > infinityBits) & absBits;
    const std::uint32_t clampedBits = std::min (absBits, tenBits) | nanBits;
    float clamped;
    std::memcpy (&clamped, &clampedBits, sizeof (clamped));

    // Adding 1.5 x 2^23 rounds y / ln2 to an integer held in the low mantissa bits: no float
    // to int conversion, which a NaN would make undefined.
    const float y = clamped * 2.0f;
    const float shifted = y * inverseLn2 + roundingShift;
    const float nf = shifted - roundingShift;
    const float r = (y - nf * ln2High) - nf * ln2Low;

    // Taylor series of expm1 to r^9; the first omitted term is below 2e-11 for |r| <= ln2 / 2.
    // Its tail p (expm1 r = r + r^2 p) in pairs of terms joined by powers of r (Estrin's
    // scheme), so that the steps do not wait on each other in one long chain as Horner's do.
    const float r2 = r * r;
    const float r4 = r2 * r2;
    const float p01 = 0.5f + r * (1.0f / 6.0f);
    const float p23 = 1.0f / 24.0f + r * (1.0f / 120.0f);
    const float p45 = 1.0f / 720.0f + r * (1.0f / 5040.0f);
    const float p67 = 1.0f / 40320.0f + r * (1.0f / 362880.0f);
    const float p = (p01 + r2 * p23) + r4 * (p45 + r2 * p67);
    const float expm1r = r + r2 * p;

    std::uint32_t shiftedBits;
    std::memcpy (&shiftedBits, &shifted, sizeof (shifted));
    const std::uint32_t scaleBits = (shiftedBits - roundingShiftBits + 127u) << 23;
    float scale; // 2^n, n from 0 to 29
    std::memcpy (&scale, &scaleBits, sizeof (scale));
    const float m = scale * expm1r + (scale - 1.0f);
    const float magnitude = m / (m + 2.0f);

    std::uint32_t magnitudeBits;
    std::memcpy (&magnitudeBits, &magnitude, sizeof (magnitude));
    const std::uint32_t outBits = magnitudeBits | (xBits & ~magnitudeMask);
    float out;
    std::memcpy (&out, &outBits, sizeof (out));
    return out;
}

} // namespace velquist
