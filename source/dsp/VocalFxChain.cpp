#include "VocalFxChain.h"

namespace velquist
{

VocalFxChain::VocalFxChain() = default;

void VocalFxChain::prepare (double newSampleRate, int)
{
    sampleRate = (newSampleRate > 8000.0) ? newSampleRate : 48000.0;
    reset();
}

void VocalFxChain::reset() noexcept
{
    compReductionDb = 0.0f;
    deEssReductionDb = 0.0f;
}

void VocalFxChain::setParameters (float, float, float, int, float, float, int, float, double) {}

void VocalFxChain::process (float*, float*, int) noexcept {}

} // namespace velquist
