#include "dsp/ScaleQuantizer.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using velquist::frequencyToMidi;
using velquist::midiToFrequency;
using velquist::PitchTarget;
using velquist::ScaleQuantizer;

constexpr int chromatic = 0;
constexpr int major = 1;
constexpr int minor = 2;
constexpr int custom = ScaleQuantizer::customScaleIndex;

/** A quantizer at 48 kHz with the detector's hop, a key, and hard, instant correction. */
ScaleQuantizer makeQuantizer (int root, int scale)
{
    ScaleQuantizer quantizer;
    quantizer.prepare (48000.0, 128);
    quantizer.setRootNote (root);
    quantizer.setScaleType (scale);
    if (scale == custom)
        quantizer.setCustomNotes ({});
    quantizer.retuneSpeedMs = 0.0f;
    quantizer.amount = 1.0f;
    quantizer.humanize = 0.0f;
    return quantizer;
}

PitchTarget estimate (ScaleQuantizer& quantizer, float midi)
{
    return quantizer.computeTarget (midiToFrequency (midi), true);
}

TEST (ScaleQuantizer, HardCorrectionToNearestScaleNote)
{
    auto quantizer = makeQuantizer (0, major);
    const auto target = quantizer.computeTarget (450.0f, true);

    EXPECT_EQ (target.noteNumber, 69);
    EXPECT_FLOAT_EQ (target.noteMidi, 69.0f);
    EXPECT_NEAR (target.detectedMidi, 69.389f, 0.001f);
    EXPECT_NEAR (target.correctedMidi, 69.0f, 1e-4f);
    EXPECT_NEAR (target.targetHz, 440.0f, 0.01f);
    EXPECT_NEAR (target.centsOff, 38.9f, 0.1f);
    EXPECT_EQ (target.harmonyCount, 0);
}

TEST (ScaleQuantizer, NearestNoteTiesChooseLowerNote)
{
    struct Case
    {
        int scale;
        float midi;
        int expected;
    };
    const Case cases[] = {
        { major, 61.0f, 60 },     // C# between C and D
        { major, 64.5f, 64 },     // between E and F
        { chromatic, 60.5f, 60 }, // half way between two semitones
        { major, 61.01f, 62 },    // just past the middle
        { major, 66.0f, 65 },     // F# between F and G
    };
    for (const auto& c : cases)
    {
        const auto quantizer = makeQuantizer (0, c.scale);
        EXPECT_EQ (quantizer.nearestScaleNote (c.midi, 0), c.expected) << c.midi << " in scale " << c.scale;
    }
}

// C major, previous note C (60), pitch drifting up towards D (62): the switch comes only once
// the distance to C exceeds the distance to D by the margin, so at 61 + margin / 2.
TEST (ScaleQuantizer, HysteresisMarginKeepsPreviousNote)
{
    struct Case
    {
        float humanize;
        float midi;
        int expected;
    };
    const Case cases[] = {
        { 0.0f, 61.06f, 60 }, { 0.0f, 61.08f, 62 }, // margin 0.14
        { 0.5f, 61.09f, 60 }, { 0.5f, 61.11f, 62 }, // margin 0.20
        { 1.0f, 61.12f, 60 }, { 1.0f, 61.14f, 62 }, // margin 0.26
    };
    for (const auto& c : cases)
    {
        auto quantizer = makeQuantizer (0, major);
        estimate (quantizer, 60.0f);
        quantizer.humanize = c.humanize;
        EXPECT_EQ (quantizer.nearestScaleNote (c.midi, 60), c.expected)
            << c.midi << " with humanize " << c.humanize;
    }

    // No hysteresis on the first estimate after an unvoiced one.
    auto quantizer = makeQuantizer (0, major);
    estimate (quantizer, 60.0f);
    EXPECT_EQ (estimate (quantizer, 61.06f).noteNumber, 60);
    quantizer.computeTarget (0.0f, false);
    EXPECT_EQ (estimate (quantizer, 61.06f).noteNumber, 62);
}

TEST (ScaleQuantizer, RetuneGlideAndRestartAfterUnvoiced)
{
    auto quantizer = makeQuantizer (0, major);
    quantizer.retuneSpeedMs = 15.0f;

    // The first voiced estimate lands on the note at once.
    EXPECT_NEAR (estimate (quantizer, 69.0f).correctedMidi, 69.0f, 1e-4f);

    // Then each estimate covers 1 - exp (-(128 / 48000) / 0.015) of the remaining distance.
    const float fraction = 1.0f - std::exp (-(128.0f / 48000.0f) / 0.015f);
    ASSERT_NEAR (fraction, 0.163f, 0.001f);
    float expected = 69.0f;
    for (int k = 0; k < 5; ++k)
    {
        expected += fraction * (71.0f - expected);
        const auto target = estimate (quantizer, 71.0f);
        EXPECT_EQ (target.noteNumber, 71);
        EXPECT_NEAR (target.correctedMidi, expected, 1e-4f) << "estimate " << k;
    }

    const auto unvoiced = quantizer.computeTarget (440.0f, false);
    const PitchTarget defaults;
    EXPECT_FLOAT_EQ (unvoiced.detectedMidi, 60.0f);
    EXPECT_FLOAT_EQ (unvoiced.noteMidi, 60.0f);
    EXPECT_FLOAT_EQ (unvoiced.correctedMidi, 60.0f);
    EXPECT_NEAR (unvoiced.targetHz, 261.6256f, 1e-3f);
    EXPECT_FLOAT_EQ (unvoiced.centsOff, 0.0f);
    EXPECT_EQ (unvoiced.noteNumber, 60);
    EXPECT_EQ (unvoiced.harmonyCount, 0);
    EXPECT_EQ (unvoiced.harmonyHz, defaults.harmonyHz);

    // Back in voice: no glide from where it stopped.
    EXPECT_NEAR (estimate (quantizer, 72.0f).correctedMidi, 72.0f, 1e-4f);

    // 20 Hz and below count as unvoiced too.
    EXPECT_EQ (quantizer.computeTarget (20.0f, true).noteNumber, 60);
    EXPECT_NEAR (estimate (quantizer, 71.0f).correctedMidi, 71.0f, 1e-4f);
}

// An estimate that moves by about an octave (the detector recovering from an octave error, or
// an octave leap) lands on the new note at once: a glide would sweep through every note between.
TEST (ScaleQuantizer, OctaveMovesJumpWhileSmallerLeapsGlide)
{
    struct Case
    {
        float from, to;
        bool glides;
    };
    for (const auto c :
         { Case{ 76.3f, 64.3f, false }, Case{ 64.0f, 76.0f, false }, Case{ 52.2f, 76.0f, false },
           Case{ 64.0f, 74.0f, true }, Case{ 72.0f, 65.0f, true } })
    {
        auto quantizer = makeQuantizer (0, chromatic);
        quantizer.retuneSpeedMs = 15.0f;
        for (int k = 0; k < 40; ++k)
            estimate (quantizer, c.from);

        const float first = estimate (quantizer, c.to).correctedMidi;
        const float target = std::round (c.to);
        if (c.glides)
            EXPECT_GT (std::abs (first - target), 1.0f) << c.from << " to " << c.to;
        else
            EXPECT_NEAR (first, target, 1e-4f) << c.from << " to " << c.to;
        for (int k = 0; k < 40; ++k)
            estimate (quantizer, c.to);
        EXPECT_NEAR (estimate (quantizer, c.to).correctedMidi, target, 0.02f) << c.from << " to " << c.to;
    }
}

TEST (ScaleQuantizer, EmptyCustomScaleAllowsOnlyRoot)
{
    auto quantizer = makeQuantizer (2, custom);
    std::array<bool, 12> onlyD{};
    onlyD[2] = true;
    EXPECT_EQ (quantizer.getScaleMask(), onlyD);

    for (const float midi : { 69.39f, 57.0f, 65.9f })
    {
        const int note = estimate (quantizer, midi).noteNumber;
        EXPECT_EQ (((note % 12) + 12) % 12, 2) << "sung " << midi << " went to " << note;
        EXPECT_LE (std::abs ((float) note - midi), 6.0f) << "sung " << midi << " went to " << note;
    }

    // A set custom note is absolute: a new root leaves it alone.
    std::array<bool, 12> onlyE{};
    onlyE[4] = true;
    quantizer.setCustomNotes (onlyE);
    quantizer.setRootNote (7);
    EXPECT_EQ (quantizer.getScaleMask(), onlyE);
}

TEST (ScaleQuantizer, TransposeMovesCorrectedPitchOnly)
{
    auto quantizer = makeQuantizer (0, major);
    quantizer.transposeSemitones = 12.0f;
    const auto target = quantizer.computeTarget (450.0f, true);

    EXPECT_NEAR (target.correctedMidi, 81.0f, 1e-4f);
    EXPECT_NEAR (target.targetHz, 880.0f, 0.02f);
    EXPECT_EQ (target.noteNumber, 69);
    EXPECT_NEAR (target.centsOff, 38.9f, 0.1f);
}

// Sung around A4 in C major, retune 0 and full correction. Humanize leaves its share of a
// 0.3-semitone vibrato on top of the note, and of a 1-semitone scoop (fast enough to count as
// one) it leaves that share uncorrected.
TEST (ScaleQuantizer, HumanizeKeepsVibratoAndLeavesScoopUncorrected)
{
    const double estimateSeconds = 128.0 / 48000.0;

    struct Extent
    {
        float lowest = 1000.0f, highest = -1000.0f;
        void add (float v)
        {
            lowest = std::min (lowest, v);
            highest = std::max (highest, v);
        }
        float depth() const { return 0.5f * (highest - lowest); }
    };

    for (const float humanize : { 0.0f, 0.5f, 1.0f })
    {
        auto quantizer = makeQuantizer (0, major);
        quantizer.humanize = humanize;
        Extent corrected;
        for (int k = 0; k < 750; ++k) // 2 s of 5.5 Hz vibrato
        {
            const auto sung =
                69.0f + 0.3f * (float) std::sin (2.0 * velquist::test::pi * 5.5 * k * estimateSeconds);
            const auto target = estimate (quantizer, sung);
            ASSERT_EQ (target.noteNumber, 69) << "humanize " << humanize << ", estimate " << k;
            if (k >= 375)
                corrected.add (target.correctedMidi - 69.0f);
        }
        // The slow pitch (140 ms) follows a fifth of a 5.5 Hz vibrato, which trims the kept depth a little.
        EXPECT_GE (corrected.depth(), 0.27f * humanize) << "vibrato with humanize " << humanize;
        EXPECT_LT (corrected.depth(), 0.31f * humanize + 1e-4f) << "vibrato with humanize " << humanize;

        // Scoop: a drop to 68 after a steady stretch, gliding back within 80 ms.
        for (int k = 0; k < 200; ++k)
            estimate (quantizer, 69.0f);
        for (int k = 0; k < 30; ++k)
        {
            const float sung = 68.0f + (float) k / 30.0f;
            const auto target = estimate (quantizer, sung);
            EXPECT_EQ (target.noteNumber, 69) << "scoop, humanize " << humanize << ", estimate " << k;
            if (k == 0)
            {
                EXPECT_NEAR (target.correctedMidi, 69.0f - humanize, 1e-3f)
                    << "bottom of the scoop, humanize " << humanize;
            }
            if (humanize == 0.0f)
            {
                EXPECT_NEAR (target.correctedMidi, 69.0f, 1e-4f)
                    << "scoop at " << sung << " without humanize";
            }
            if (humanize == 1.0f && k < 3)
            {
                EXPECT_LT (target.correctedMidi, 68.5f) << "scoop at " << sung << " with full humanize";
            }
        }
    }
}

TEST (ScaleQuantizer, HarmonyVoicesFromHarmonyMode)
{
    using H = velquist::HarmonyMode;
    struct Case
    {
        const char* name;
        int root;
        int scale;
        float sungMidi;
        float amount;
        float transpose;
        H mode;
        int count;
        std::array<float, 3> midi;
        std::array<float, 3> pan;
    };
    const Case cases[] = {
        { "C major Off", 0, major, 64.0f, 1.0f, 0.0f, H::off, 0, {}, {} },
        { "C major Octave Down", 0, major, 64.0f, 1.0f, 0.0f, H::octaveDown, 1, { 52.0f }, {} },
        { "C major Octave Up", 0, major, 64.0f, 1.0f, 0.0f, H::octaveUp, 1, { 76.0f }, {} },
        { "C major Power 5th", 0, major, 64.0f, 1.0f, 0.0f, H::power5th, 1, { 71.0f }, {} },
        { "C major Duet 3rd", 0, major, 64.0f, 1.0f, 0.0f, H::duet3rd, 1, { 67.0f }, { 0.25f } },
        { "C major Big Chorus",
          0,
          major,
          64.0f,
          1.0f,
          0.0f,
          H::bigChorus,
          2,
          { 67.0f, 71.0f },
          { -0.55f, 0.55f } },
        { "C major Triad Wide",
          0,
          major,
          64.0f,
          1.0f,
          0.0f,
          H::triadWide,
          3,
          { 60.0f, 67.0f, 71.0f },
          { -0.8f, 0.8f, 0.0f } },
        { "A minor Duet 3rd", 9, minor, 69.0f, 1.0f, 0.0f, H::duet3rd, 1, { 72.0f }, { 0.25f } },
        { "A minor Big Chorus",
          9,
          minor,
          69.0f,
          1.0f,
          0.0f,
          H::bigChorus,
          2,
          { 72.0f, 76.0f },
          { -0.55f, 0.55f } },
        { "Chromatic Duet 3rd", 0, chromatic, 60.0f, 1.0f, 0.0f, H::duet3rd, 1, { 62.0f }, { 0.25f } },
        // 64.5 ties to E; 40 % of the way there gives a lead at 64.3, whose fraction the voice keeps.
        { "partial correction Duet 3rd", 0, major, 64.5f, 0.4f, 0.0f, H::duet3rd, 1, { 67.3f }, { 0.25f } },
        // 64.6 goes to F; a quarter of the way gives 64.7, whose nearest note F carries the steps.
        { "lead 64.7 Duet 3rd", 0, major, 64.6f, 0.25f, 0.0f, H::duet3rd, 1, { 68.7f }, { 0.25f } },
        { "transposed Octave Up", 0, major, 64.0f, 1.0f, 12.0f, H::octaveUp, 1, { 88.0f }, {} },
        // With one pitch class allowed every step voice is an octave away.
        { "only D Triad Wide",
          2,
          custom,
          62.0f,
          1.0f,
          0.0f,
          H::triadWide,
          3,
          { 50.0f, 74.0f, 74.0f },
          { -0.8f, 0.8f, 0.0f } },
        { "unknown mode", 0, major, 64.0f, 1.0f, 0.0f, static_cast<H> (7), 0, {}, {} },
    };

    for (const auto& c : cases)
    {
        auto quantizer = makeQuantizer (c.root, c.scale);
        quantizer.amount = c.amount;
        quantizer.transposeSemitones = c.transpose;
        quantizer.harmonyMode = c.mode;
        const auto target = estimate (quantizer, c.sungMidi);

        ASSERT_EQ (target.harmonyCount, c.count) << c.name;
        for (size_t k = 0; k < 3; ++k)
        {
            if ((int) k < c.count)
            {
                EXPECT_NEAR (frequencyToMidi (target.harmonyHz[k]), c.midi[k], 1e-3f)
                    << c.name << ", voice " << k;
                EXPECT_FLOAT_EQ (target.harmonyPan[k], c.pan[k]) << c.name << ", voice " << k;
            }
            else
            {
                EXPECT_EQ (target.harmonyHz[k], 0.0f) << c.name << ", unused voice " << k;
            }
        }
    }
}

TEST (ScaleQuantizer, ScaleStepsWalkTheMask)
{
    struct Case
    {
        int root;
        int scale;
        int note;
        int steps;
        int expected;
    };
    const Case cases[] = {
        { 0, major, 64, 0, 64 },     { 0, major, 64, 2, 67 },   { 0, major, 64, -2, 60 },
        { 0, major, 61, 1, 62 }, // from outside the scale, the first allowed note is one step
        { 0, major, 60, 7, 72 },     { 0, major, 60, -7, 48 },  { 9, 5, 69, 5, 81 }, // A pentatonic major
        { 0, chromatic, 60, 4, 64 }, { 2, custom, 62, -3, 50 },
    };
    for (const auto& c : cases)
    {
        const auto quantizer = makeQuantizer (c.root, c.scale);
        EXPECT_EQ (quantizer.transposeByScaleSteps (c.note, c.steps), c.expected)
            << c.steps << " steps from " << c.note << " in scale " << c.scale << " on " << c.root;
    }
}

} // namespace
