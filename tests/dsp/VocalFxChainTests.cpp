// Whole-chain properties: chunking of long blocks, real-time safety and hostile input.

#include "dsp/FxChainTestRig.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <limits>

using namespace velquist;
using namespace velquist::test;

namespace
{
// Drives the whole chain with its effects on together, using one stereo test voice and one group
// of settings per character. The tests compare one long call with many short ones, count
// allocations around process and settings changes, and feed in non-finite samples, wild settings
// and odd sample rates. The chain works in place, so a test that needs the original signal copies
// it first. Chains carry state from call to call, so each comparison starts from freshly made
// ones.
FxSettings everythingOn (VocalFxChain::Character character)
{
    FxSettings s;
    s.compress = 0.6f;
    s.tone = 0.4f;
    s.deEsser = 0.7f;
    s.character = character;
    s.doubler = 0.5f;
    s.delay = 0.5f;
    // At 128 BPM this is 60 / 128 x 0.75 = 0.3516 s, or 16875 samples at 48 kHz.
    s.delayDivision = VocalFxChain::DelayDivision::dottedEighth;
    s.reverb = 0.5f;
    s.bpm = 128.0;
    return s;
}

// The tests loop over this list, so a new character is covered by them only once it is added here.
constexpr VocalFxChain::Character allCharacters[] = { VocalFxChain::Character::clean,
                                                      VocalFxChain::Character::tubeWarmth,
                                                      VocalFxChain::Character::tape,
                                                      VocalFxChain::Character::radio };

/** A loud, bright test voice: two partials, a sibilant band and noise. */
Stereo testVoice (int numSamples, double sampleRate = 48000.0)
{
    auto left = makeSine (220.0, sampleRate, numSamples, 0.3f);
    auto right = makeSine (330.0, sampleRate, numSamples, 0.3f);
    // Sits at the frequency where the de-esser tests expect a reduction, which gives the de-esser
    // something to act on.
    const auto hiss = makeSine (6800.0, sampleRate, numSamples, 0.15f);
    const auto noise = makeNoise (numSamples, 0.1f, 7);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // The noise is added on the left and subtracted on the right, and the low partials differ
        // too, so swapped or merged channels would change the result.
        left[i] += hiss[i] + noise[i];
        right[i] += hiss[i] - noise[i];
    }
    return Stereo (std::move (left), std::move (right));
}
} // namespace

TEST (VocalFxChain, BlocksLongerThanPreparedAreProcessedInChunks)
{
    for (const auto character : allCharacters)
    {
        const auto s = everythingOn (character);
        const auto input = testVoice (10000);

        // Prepared for 256: the chain's buffers hold 2048, so one call of 10000 takes five chunks.
        auto chunked = makeChain (s, 48000.0, 256);
        auto oneCall = input;
        // 10000 is 4 x 2048 + 1808, so the last chunk is a partial one.
        render (*chunked, oneCall, 10000);

        auto reference = makeChain (s, 48000.0, 256);
        auto smallBlocks = input;
        // Blocks of 100 stay below the 2048 limit, so this chain never has to split a call.
        render (*reference, smallBlocks, 100);

        // Equality is exact: state that advanced once per call or per chunk, instead of per
        // sample, would show up here.
        EXPECT_EQ (oneCall.left, smallBlocks.left) << "character " << (int) character;
        EXPECT_EQ (oneCall.right, smallBlocks.right) << "character " << (int) character;
        EXPECT_EQ (chunked->getCompressorReductionDb(), reference->getCompressorReductionDb());
        EXPECT_EQ (chunked->getDeEsserReductionDb(), reference->getDeEsserReductionDb());
        // Two idle meters would also agree, so these checks make sure the comparison covers
        // working dynamics.
        EXPECT_GT (chunked->getCompressorReductionDb(), 0.0f) << "the compressor should be working";
        EXPECT_GT (chunked->getDeEsserReductionDb(), 0.0f) << "the de-esser should be working";
    }
}

TEST (VocalFxChain, ProcessAllocatesNothing)
{
    auto chain = makeChain (everythingOn (VocalFxChain::Character::tape), 48000.0, 512);
    auto warmUp = testVoice (4800);
    render (*chain, warmUp);

    auto signal = testVoice (48000);
    // Lives outside the counted scope so that the count can be copied out and checked after the
    // counter is gone, keeping the test framework's own allocations out of it.
    std::size_t allocations = 0;
    {
        ScopedAllocationCounter counter;
        int start = 0;
        // Block sizes from 1 up past the chunk length, and every character change on the way.
        for (int blockSize : { 1, 32, 512, 3000, 5000 })
            for (const auto character : allCharacters)
            {
                applySettings (*chain, everythingOn (character));
                // The wrap below keeps start under 43000, which leaves more than 5000 samples, so
                // no block is cut short. The present sizes add up to 4 x 8545 = 34180 and never
                // reach the wrap.
                const int n = std::min (blockSize, signal.size() - start);
                chain->process (signal.left.data() + start, signal.right.data() + start, n);
                start = (start + n) % (signal.size() - 5000);
            }
        // An empty block must be accepted as well, and without allocating.
        chain->process (signal.left.data(), signal.right.data(), 0);
        allocations = counter.getCount();
    }
    EXPECT_EQ (allocations, 0u);

    // Nor does a tone redesign, which runs on the audio thread too.
    {
        ScopedAllocationCounter counter;
        auto redesign = everythingOn (VocalFxChain::Character::tape);
        // The loop left the tone at 0.4, so the change of sign calls for a different filter.
        redesign.tone = -0.4f;
        applySettings (*chain, redesign);
        EXPECT_EQ (counter.getCount(), 0u) << "a tone redesign";
    }

    // The counter does see the chain's allocations.
    ScopedAllocationCounter counter;
    chain->prepare (48000.0, 512);
    EXPECT_GT (counter.getCount(), 0u) << "prepare sizes the buffers";
}

TEST (VocalFxChain, NanInputNeitherCrashesNorOutlivesReset)
{
    auto chain = makeChain (everythingOn (VocalFxChain::Character::tubeWarmth));
    auto signal = testVoice (9600);
    // The bad samples differ in kind, side and position. The output of this first render is not
    // checked, as only surviving it matters before the reset.
    signal.left[100] = std::numeric_limits<float>::quiet_NaN();
    signal.right[200] = std::numeric_limits<float>::infinity();
    render (*chain, signal);

    chain->reset();
    // Two seconds span more than five echo times of 16875 samples, so a NaN left circulating in
    // the delay would have time to come back out.
    auto clean = testVoice (96000);
    render (*chain, clean);
    for (int i = 0; i < clean.size(); ++i)
        ASSERT_TRUE (std::isfinite (clean.left[(size_t) i]) && std::isfinite (clean.right[(size_t) i]))
            << "sample " << i << " after reset";
}

TEST (VocalFxChain, HostileSettingsAndRatesStayFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        double sampleRate;
        FxSettings settings;
    };
    // The values are matched to fields by position, so reordering FxSettings would silently change
    // what these three cases test.
    FxSettings outOfRange{ 7.0f,
                           -5.0f,
                           3.0f,
                           static_cast<VocalFxChain::Character> (99),
                           2.0f,
                           9.0f,
                           static_cast<VocalFxChain::DelayDivision> (-3),
                           4.0f,
                           1.0e9 };
    FxSettings notANumber{ nan,
                           nan,
                           nan,
                           static_cast<VocalFxChain::Character> (-1),
                           nan,
                           nan,
                           VocalFxChain::DelayDivision::dottedEighth,
                           nan,
                           (double) nan };
    // The tone gets minus infinity and the other numbers plus infinity, while both enums stay
    // valid so that the numbers alone are on trial.
    FxSettings infinite{
        inf, -inf,        inf, VocalFxChain::Character::tape, inf, inf, VocalFxChain::DelayDivision::eighth,
        inf, (double) inf
    };
    const Case cases[] = {
        { 48000.0, outOfRange },
        { 48000.0, notANumber },
        { 48000.0, infinite },
        { 0.0, everythingOn (VocalFxChain::Character::radio) },
        { (double) nan, everythingOn (VocalFxChain::Character::tubeWarmth) },
        { 8001.0, everythingOn (VocalFxChain::Character::tape) },
        { 22050.0, everythingOn (VocalFxChain::Character::radio) },
        { 192000.0, everythingOn (VocalFxChain::Character::tubeWarmth) },
        { 384000.0, everythingOn (VocalFxChain::Character::tape) }, // doubler taps wrap inside their line
    };

    for (const auto& c : cases)
    {
        auto chain = makeChain (c.settings, c.sampleRate);
        // The voice is made for 48 kHz whatever rate the chain runs at. At 8001 Hz the 6800 Hz
        // hiss therefore acts as one of about 1133 Hz, which is fine for a check on finite,
        // bounded output.
        auto signal = testVoice (20000);
        render (*chain, signal, 4096);
        // The limit of 0.99 is the soft limiter's ceiling, 0.92 + 0.07 tanh (...), since tanh
        // never exceeds 1.
        for (int i = 0; i < signal.size(); ++i)
            ASSERT_TRUE (std::isfinite (signal.left[(size_t) i]) &&
                         std::isfinite (signal.right[(size_t) i]) &&
                         std::abs (signal.left[(size_t) i]) <= 0.99f)
                << "sample " << i << " at " << c.sampleRate << " Hz";
    }
}

TEST (VocalFxChain, UnpreparedChainLeavesTheSignalAlone)
{
    // Constructed directly because this test must run process with no prepare call before it.
    VocalFxChain chain;
    auto signal = testVoice (1000);
    const auto input = signal;
    chain.process (signal.left.data(), signal.right.data(), signal.size());
    EXPECT_EQ (signal.left, input.left);
}
