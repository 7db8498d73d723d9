/*
 * Answers whether the AVX2 loops may run from the build macro, a process-wide atomic switch and a
 * CPU check.
 */
#include "WideCode.h"

#include <atomic>

namespace velquist
{

namespace
{
std::atomic<bool> wideCodeAllowed{ true };
}

bool WideCode::isUsable() noexcept
{
#if VELQUIST_WIDE_CODE
    return wideCodeAllowed.load() && juce::SystemStats::hasAVX2();
#else
    return false;
#endif
}

void WideCode::setAllowed (bool allowed) noexcept
{
    wideCodeAllowed.store (allowed);
}

} // namespace velquist
