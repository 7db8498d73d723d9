#pragma once

#include <array>
#include <juce_dsp/juce_dsp.h>

namespace velquist
{

/** One second-order section with the framework's designs and exactly the arithmetic of
    juce::dsp::IIR::Filter<float>::processSample for order 2 (transposed direct form II), but
    with coefficients and state held by value: a copy in a local keeps them in registers over a
    loop, and no order check runs per sample. Plain value type; any thread that owns it. */
class Biquad
{
public:
    /** Copies a second-order design (b0, b1, b2, a1, a2 normalised by a0); keeps the state. */
    void setDesign (const juce::dsp::IIR::Coefficients<float>& design) noexcept;

    /** Clears the state. */
    void reset() noexcept
    {
        s1 = 0.0f;
        s2 = 0.0f;
    }

    float processSample (float x) noexcept
    {
        const float y = (b0 * x) + s1;
        s1 = (b1 * x) - (a1 * y) + s2;
        s2 = (b2 * x) - (a2 * y);
        return y;
    }

    /** The design as b0, b1, b2, a1, a2; with getState / setState this lets a caller run two
        channels of one design side by side with the same arithmetic. */
    std::array<float, 5> getDesign() const noexcept { return { b0, b1, b2, a1, a2 }; }
    std::array<float, 2> getState() const noexcept { return { s1, s2 }; }
    void setState (float newS1, float newS2) noexcept
    {
        s1 = newS1;
        s2 = newS2;
    }

private:
    // Flat until designed.
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
};

} // namespace velquist
