#pragma once

#include "dsp/ScaleQuantizer.h"
#include "dsp/VocalFxChain.h"
#include "processor/ParameterReferences.h"

#include <array>
#include <juce_core/juce_core.h>
#include <utility>

namespace velquist
{

/** One factory preset: the 18 sound parameters it sets, as plain values in the parameters'
    own units (ms, %, semitones, dB, choice indices). Key, tune mode, scale, custom notes and
    the two switches are never part of a preset, so a preset change keeps the singer's key. */
struct FactoryPreset
{
    juce::String name;
    float retuneSpeed;
    float amount;
    float humanize;
    float formant;
    int transpose;
    float mix;
    HarmonyMode harmonyMode;
    float harmonyLevel;
    float harmonyWidth;
    float gateDb;
    float deEsser;
    float compress;
    float tone;
    VocalFxChain::Character character;
    float doubler;
    float delay;
    VocalFxChain::DelayDivision delayDiv;
    float reverb;
};

inline constexpr int numFactoryPresets = 10;
inline constexpr int numPresetValues = 18;

/** The parameters a preset sets, as (parameter, plain value) in the table's field order. */
std::array<std::pair<juce::RangedAudioParameter*, float>, numPresetValues>
    getPresetValues (const FactoryPreset& preset, const ParameterReferences& parameters);

/** The ten factory presets; program index = array index. Built on first use, immutable, safe
    to call from any thread. */
const std::array<FactoryPreset, numFactoryPresets>& getFactoryPresets();

} // namespace velquist
