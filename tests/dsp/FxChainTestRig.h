#pragma once

// Drives a VocalFxChain the way the processor does: settings once, then blocks in place.

#include "dsp/VocalFxChain.h"
#include "support/TestSignals.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace velquist::test
{

/** The chain's controls as the processor passes them, everything off by default. */
struct FxSettings
{
    float compress = 0.0f;
    float tone = 0.0f;
    float deEsser = 0.0f;
    VocalFxChain::Character character = VocalFxChain::Character::clean;
    float doubler = 0.0f;
    float delay = 0.0f;
    VocalFxChain::DelayDivision delayDivision = VocalFxChain::DelayDivision::quarter;
    float reverb = 0.0f;
    double bpm = 120.0;
};

inline void applySettings (VocalFxChain& chain, const FxSettings& s)
{
    chain.setParameters (s.compress, s.tone, s.deEsser, s.character, s.doubler, s.delay, s.delayDivision,
                         s.reverb, s.bpm);
}

/** The chain holds an oversampler that cannot be copied or moved, so tests keep it on the heap. */
inline std::unique_ptr<VocalFxChain> makeChain (const FxSettings& s, double sampleRate = 48000.0,
                                                int maxBlockSize = 512)
{
    auto chain = std::make_unique<VocalFxChain>();
    chain->prepare (sampleRate, maxBlockSize);
    applySettings (*chain, s);
    return chain;
}

struct Stereo
{
    std::vector<float> left, right;

    Stereo() = default;
    explicit Stereo (std::vector<float> both)
        : left (both)
        , right (std::move (both))
    {
    }
    Stereo (std::vector<float> l, std::vector<float> r)
        : left (std::move (l))
        , right (std::move (r))
    {
    }

    int size() const { return (int) left.size(); }
};

inline Stereo silence (int numSamples)
{
    return Stereo (std::vector<float> ((size_t) numSamples, 0.0f));
}

inline Stereo constant (float value, int numSamples)
{
    return Stereo (std::vector<float> ((size_t) numSamples, value));
}

/** Runs the signal through the chain in place, in blocks of blockSize. */
inline void render (VocalFxChain& chain, Stereo& signal, int blockSize = 512)
{
    for (int start = 0; start < signal.size(); start += blockSize)
    {
        const int n = std::min (blockSize, signal.size() - start);
        chain.process (signal.left.data() + start, signal.right.data() + start, n);
    }
}

/** Gain in dB of one frequency from in to out, over [start, start + count). */
inline double gainDbAt (const std::vector<float>& in, const std::vector<float>& out, int start, int count,
                        double frequencyHz, double sampleRate)
{
    return toDb (amplitudeAt (out.data() + start, count, frequencyHz, sampleRate) /
                 amplitudeAt (in.data() + start, count, frequencyHz, sampleRate));
}

inline float maxAbsDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float worst = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

} // namespace velquist::test
