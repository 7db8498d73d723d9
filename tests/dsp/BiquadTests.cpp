// The paired filter's lanes: each of its two designs must give exactly what a filter of its own gives.

#include "dsp/Biquad.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

using namespace velquist;
using namespace velquist::test;

TEST (DualStereoBiquad, EachDesignGivesTheBitsOfItsOwnFilter)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    struct Case
    {
        const char* name;
        Coefficients::Ptr first, second;
    };
    // Designs far apart, so that swapped lanes or designs show at once.
    const Case cases[] = {
        { "band pass, high pass", Coefficients::makeBandPass (48000.0, 6800.0f, 1.3f),
          Coefficients::makeHighPass (48000.0, 5400.0f, 0.707f) },
        { "low pass, peak", Coefficients::makeLowPass (44100.0, 300.0f, 0.707f),
          Coefficients::makePeakFilter (44100.0, 3200.0f, 1.0f, 2.0f) },
    };

    const int n = 4000;
    const auto left = makeNoise (n, 0.8f, 3);
    const auto right = makeNoise (n, 0.8f, 4);

    for (const auto& c : cases)
    {
        DualStereoBiquad dual;
        dual.setDesigns (*c.first, *c.second);
        StereoBiquad first, second;
        first.setDesign (*c.first);
        second.setDesign (*c.second);

        for (int round = 0; round < 2; ++round) // the second round after a reset
        {
            int mismatches = 0;
            for (size_t i = 0; i < (size_t) n; ++i)
            {
                const auto x = makePair (left[i], right[i]);
                const auto both = dual.processSample (x);
                const auto one = first.processSample (x);
                const auto two = second.processSample (x);
                mismatches += leftOf (both.first) != leftOf (one) || rightOf (both.first) != rightOf (one);
                mismatches += leftOf (both.second) != leftOf (two) || rightOf (both.second) != rightOf (two);
            }
            EXPECT_EQ (mismatches, 0) << c.name << ", round " << round;
            dual.reset();
            first.reset();
            second.reset();
        }
    }
}
