// The saturation's tanh against the exact function over the whole float range.

#include "dsp/FastTanh.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

using velquist::fastTanh;

TEST (FastTanh, StaysWithinTwoTenthsOfAMillionthOfTheExactValue)
{
    // Every 251st bit pattern of both signs: tiny, denormal, ordinary and huge inputs alike.
    double worst = 0.0;
    float worstInput = 0.0f;
    // 0x7f800000 is the pattern of infinity, so the loop covers finite values only, about 8.5
    // million for each sign.
    for (std::uint64_t pattern = 0; pattern < 0x7f800000u; pattern += 251)
    {
        for (const std::uint32_t sign : { 0u, 0x80000000u })
        {
            const auto bits = (std::uint32_t) pattern | sign;
            float x;
            // Copying the bytes reads the bits as a float without breaking the aliasing rules.
            std::memcpy (&x, &bits, sizeof (x));
            const double exact = std::tanh ((double) x);
            // The error is relative, so tiny results are held as strictly as those near 1. Only
            // the two zeros have an exact value of 0; there the absolute error avoids dividing by
            // it.
            const double error = exact == 0.0 ? std::abs ((double) fastTanh (x))
                                               : std::abs (((double) fastTanh (x) - exact) / exact);
            if (error > worst)
            {
                worst = error;
                worstInput = x;
            }
        }
    }
    EXPECT_LT (worst, 2.0e-7) << "worst relative error at x = " << worstInput;
}

TEST (FastTanh, KeepsSignedZeroInfinitiesAndNaN)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ (fastTanh (inf), 1.0f);
    EXPECT_EQ (fastTanh (-inf), -1.0f);
    EXPECT_EQ (fastTanh (1.0e30f), 1.0f);
    EXPECT_EQ (fastTanh (-1.0e30f), -1.0f);
    // -0.0f compares equal to 0.0f, so only the sign bit can show that the sign was kept.
    EXPECT_TRUE (std::signbit (fastTanh (-0.0f)));
    EXPECT_EQ (fastTanh (0.0f), 0.0f);
    EXPECT_TRUE (std::isnan (fastTanh (std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE (std::isnan (fastTanh (-std::numeric_limits<float>::quiet_NaN())));
}
