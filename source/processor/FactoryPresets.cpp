#include "FactoryPresets.h"

#include "processor/ParameterIds.h"

namespace velquist
{

const std::array<FactoryPreset, numFactoryPresets>& getFactoryPresets()
{
    // Function-local static: initialised once, thread-safe, on first use.
    // clang-format off
    static const std::array<FactoryPreset, numFactoryPresets> presets {{
        //  name                 retune amount human formant tr  mix harm level width gate  deEss comp tone  char dbl delay div reverb
        { "Pop Studio",          18.0f,  92.0f, 25.0f,  0.0f, 0, 100.0f, 0, 45.0f, 80.0f, -56.0f, 38.0f, 40.0f,  25.0f, 1, 18.0f, 16.0f, 1, 24.0f },
        { "Hard Tune",            0.0f, 100.0f,  0.0f,  0.0f, 0, 100.0f, 0, 45.0f, 80.0f, -54.0f, 42.0f, 55.0f,  32.0f, 0, 20.0f, 14.0f, 1, 22.0f },
        { "Big Chorus",           8.0f,  98.0f, 12.0f,  0.0f, 0, 100.0f, 5, 58.0f, 92.0f, -55.0f, 40.0f, 45.0f,  22.0f, 1, 12.0f, 12.0f, 1, 30.0f },
        { "Triad Choir",         10.0f,  96.0f, 14.0f,  0.0f, 0, 100.0f, 6, 62.0f, 95.0f, -55.0f, 42.0f, 48.0f,  24.0f, 2, 10.0f, 15.0f, 0, 34.0f },
        { "Modern Trap",          3.0f, 100.0f,  5.0f,  0.0f, 0, 100.0f, 0, 40.0f, 80.0f, -52.0f, 45.0f, 60.0f,  18.0f, 1, 15.0f, 28.0f, 2, 26.0f },
        { "R&B Smooth",          38.0f,  85.0f, 55.0f,  0.0f, 0, 100.0f, 0, 40.0f, 80.0f, -58.0f, 35.0f, 38.0f,  10.0f, 2, 30.0f, 20.0f, 0, 32.0f },
        { "Hyperpop Bright",      0.0f, 100.0f,  0.0f,  4.2f, 0, 100.0f, 2, 30.0f, 70.0f, -52.0f, 50.0f, 62.0f,  45.0f, 0, 35.0f, 18.0f, 3, 22.0f },
        { "Deep Alter",          10.0f,  96.0f, 10.0f, -4.8f, 0, 100.0f, 1, 38.0f, 65.0f, -55.0f, 30.0f, 50.0f, -15.0f, 1, 15.0f, 14.0f, 1, 24.0f },
        { "Radio Hook",           4.0f, 100.0f,  5.0f,  0.0f, 0, 100.0f, 0, 40.0f, 80.0f, -52.0f, 25.0f, 65.0f,  10.0f, 3, 15.0f, 26.0f, 1, 20.0f },
        { "Init / Clean Tune",   15.0f,  95.0f, 15.0f,  0.0f, 0, 100.0f, 0,  0.0f, 80.0f, -60.0f,  0.0f,  0.0f,   0.0f, 0,  0.0f,  0.0f, 1,  0.0f },
    }};
    // clang-format on
    return presets;
}

std::array<std::pair<const char*, float>, numPresetValues> getPresetValues (const FactoryPreset& preset)
{
    namespace id = ParameterIds;
    return { {
        { id::retuneSpeed, preset.retuneSpeed },
        { id::amount, preset.amount },
        { id::humanize, preset.humanize },
        { id::formant, preset.formant },
        { id::transpose, (float) preset.transpose },
        { id::mix, preset.mix },
        { id::harmonyMode, (float) preset.harmonyMode },
        { id::harmonyLevel, preset.harmonyLevel },
        { id::harmonyWidth, preset.harmonyWidth },
        { id::gateDb, preset.gateDb },
        { id::deEsser, preset.deEsser },
        { id::compress, preset.compress },
        { id::tone, preset.tone },
        { id::character, (float) preset.character },
        { id::doubler, preset.doubler },
        { id::delay, preset.delay },
        { id::delayDiv, (float) preset.delayDiv },
        { id::reverb, preset.reverb },
    } };
}

} // namespace velquist
