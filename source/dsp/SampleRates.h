#pragma once

#include <cmath>

namespace velquist
{

/** The sample rates, in Hz, that every DSP object serves truthfully. Each prepare replaces any
    other rate (zero, NaN, infinite or absurd) by the fallback, so that a wrong host setting
    still gives sound; tools that render offline refuse such rates instead. */
constexpr double lowestServedSampleRate = 8000.0;
constexpr double highestServedSampleRate = 192000.0;
constexpr double fallbackSampleRate = 48000.0;

inline bool isServedSampleRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate >= lowestServedSampleRate &&
           sampleRate <= highestServedSampleRate;
}

/** The rate a prepare works at: the requested one when it is served, else the fallback. */
inline double servedSampleRate (double requested) noexcept
{
    return isServedSampleRate (requested) ? requested : fallbackSampleRate;
}

} // namespace velquist
