/*
 * Loads a second-order design into the filter while its running state carries over.
 */
#include "Biquad.h"

namespace velquist
{

void Biquad::setDesign (const juce::dsp::IIR::Coefficients<float>& design) noexcept
{
    jassert (design.getFilterOrder() == 2);
    const float* c = design.coefficients.begin();
    b0 = c[0];
    b1 = c[1];
    b2 = c[2];
    // The array holds no a0, so a1 directly follows b2.
    a1 = c[3];
    a2 = c[4];
}

} // namespace velquist
