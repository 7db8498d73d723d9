/*
 * Keeps the preset table and joins one of its rows to the live parameters. getFactoryPresets hands
 * out the table by reference; a row picked from it goes to getPresetValues, which returns 18 pairs
 * of parameter pointer and plain value. Neither function sets a parameter: applying the pairs is
 * left to the caller.
 */
#include "FactoryPresets.h"

namespace velquist
{

// Rows are filled by position in FactoryPreset's field order, so two swapped float columns still
// compile and only sound wrong. A row too few compiles as well and leaves an empty preset at the
// end, so change numFactoryPresets together with the table.
const std::array<FactoryPreset, numFactoryPresets>& getFactoryPresets()
{
    // Function-local static: initialised once, thread-safe, on first use.
    using H = HarmonyMode;
    using C = VocalFxChain::Character;
    using D = VocalFxChain::DelayDivision;
    // clang-format off
    static const std::array<FactoryPreset, numFactoryPresets> presets {{
        // name               retune  amount  human   form tr     mix  harm           level  width    gate  deEss   comp    tone  char             dbl  delay  div               reverb
        { "Pop Studio",        18.0f,  92.0f, 25.0f,  0.0f, 0, 100.0f, H::off,        45.0f, 80.0f, -56.0f, 38.0f, 40.0f,  25.0f, C::tubeWarmth, 18.0f, 16.0f, D::eighth,       24.0f },
        { "Hard Tune",          0.0f, 100.0f,  0.0f,  0.0f, 0, 100.0f, H::off,        45.0f, 80.0f, -54.0f, 42.0f, 55.0f,  32.0f, C::clean,      20.0f, 14.0f, D::eighth,       22.0f },
        { "Big Chorus",         8.0f,  98.0f, 12.0f,  0.0f, 0, 100.0f, H::bigChorus,  58.0f, 92.0f, -55.0f, 40.0f, 45.0f,  22.0f, C::tubeWarmth, 12.0f, 12.0f, D::eighth,       30.0f },
        { "Triad Choir",       10.0f,  96.0f, 14.0f,  0.0f, 0, 100.0f, H::triadWide,  62.0f, 95.0f, -55.0f, 42.0f, 48.0f,  24.0f, C::tape,       10.0f, 15.0f, D::quarter,      34.0f },
        { "Modern Trap",        3.0f, 100.0f,  5.0f,  0.0f, 0, 100.0f, H::off,        40.0f, 80.0f, -52.0f, 45.0f, 60.0f,  18.0f, C::tubeWarmth, 15.0f, 28.0f, D::dottedEighth, 26.0f },
        { "R&B Smooth",        38.0f,  85.0f, 55.0f,  0.0f, 0, 100.0f, H::off,        40.0f, 80.0f, -58.0f, 35.0f, 38.0f,  10.0f, C::tape,       30.0f, 20.0f, D::quarter,      32.0f },
        { "Hyperpop Bright",    0.0f, 100.0f,  0.0f,  4.2f, 0, 100.0f, H::octaveUp,   30.0f, 70.0f, -52.0f, 50.0f, 62.0f,  45.0f, C::clean,      35.0f, 18.0f, D::sixteenth,    22.0f },
        { "Deep Alter",        10.0f,  96.0f, 10.0f, -4.8f, 0, 100.0f, H::octaveDown, 38.0f, 65.0f, -55.0f, 30.0f, 50.0f, -15.0f, C::tubeWarmth, 15.0f, 14.0f, D::eighth,       24.0f },
        { "Radio Hook",         4.0f, 100.0f,  5.0f,  0.0f, 0, 100.0f, H::off,        40.0f, 80.0f, -52.0f, 25.0f, 65.0f,  10.0f, C::radio,      15.0f, 26.0f, D::eighth,       20.0f },
        { "Init / Clean Tune", 15.0f,  95.0f, 15.0f,  0.0f, 0, 100.0f, H::off,         0.0f, 80.0f, -60.0f,  0.0f,  0.0f,   0.0f, C::clean,       0.0f,  0.0f, D::eighth,        0.0f },
    }};
    // clang-format on
    return presets;
}

// The values are in each parameter's own units, not normalised: JUCE's setValueNotifyingHost
// expects 0..1, so convert with convertTo0to1 first. The pointers come from references, so they
// are never null, but they last only as long as the tree that owns the parameters. The preset's
// name is not among the pairs.
std::array<std::pair<juce::RangedAudioParameter*, float>, numPresetValues>
    getPresetValues (const FactoryPreset& preset, const ParameterReferences& parameters)
{
    const auto& p = parameters;
    // Choices travel as their index in a float: "Modern Trap" has dottedEighth, so delayDiv gets
    // 2.0. The array's size is fixed, so a pair left out here would compile and leave a null
    // parameter pointer at the end.
    return { {
        { &p.retuneSpeed, preset.retuneSpeed },
        { &p.amount, preset.amount },
        { &p.humanize, preset.humanize },
        { &p.formant, preset.formant },
        { &p.transpose, (float) preset.transpose },
        { &p.mix, preset.mix },
        { &p.harmonyMode, (float) (int) preset.harmonyMode },
        { &p.harmonyLevel, preset.harmonyLevel },
        { &p.harmonyWidth, preset.harmonyWidth },
        { &p.gateDb, preset.gateDb },
        { &p.deEsser, preset.deEsser },
        { &p.compress, preset.compress },
        { &p.tone, preset.tone },
        { &p.character, (float) (int) preset.character },
        { &p.doubler, preset.doubler },
        { &p.delay, preset.delay },
        { &p.delayDiv, (float) (int) preset.delayDiv },
        { &p.reverb, preset.reverb },
    } };
}

} // namespace velquist
