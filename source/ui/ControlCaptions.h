#pragma once

#include "processor/ParameterIds.h"

#include <juce_core/juce_core.h>

namespace velquist::ControlCaptions
{
/** The text the editor shows on the control of one parameter. */
struct Caption
{
    const char* parameterId;
    const char* text;
};

// The editor labels its controls from this table, and the renderer accepts the same texts as
// parameter names, so that a user can type what the window shows. The harmony, character and
// delay sync boxes and the scale keyboard's keys carry no caption of their own.
inline constexpr Caption captions[] = {
    { ParameterIds::tuneMode, "MODE" },
    { ParameterIds::rootNote, "KEY" },
    { ParameterIds::scaleType, "SCALE" },
    { ParameterIds::retuneSpeed, "RETUNE" },
    { ParameterIds::amount, "AMOUNT" },
    { ParameterIds::humanize, "HUMANIZE" },
    { ParameterIds::formant, "FORMANT" },
    { ParameterIds::transpose, "TRANSPOSE" },
    { ParameterIds::mix, "MIX" },
    { ParameterIds::harmonyLevel, "LEVEL" },
    { ParameterIds::harmonyWidth, "WIDTH" },
    { ParameterIds::gateDb, "GATE" },
    { ParameterIds::deEsser, "DE-ESS" },
    { ParameterIds::compress, "COMPRESS" },
    { ParameterIds::tone, "TONE / AIR" },
    { ParameterIds::doubler, "DOUBLER" },
    { ParameterIds::delay, "DELAY" },
    { ParameterIds::reverb, "REVERB" },
    { ParameterIds::lowLatency, "LIVE 13ms" },
    { ParameterIds::bypass, "BYPASS" },
};

/** The caption of a parameter's control, or an empty string when its control has none. */
inline juce::String forParameter (const juce::String& parameterId)
{
    for (const auto& caption : captions)
        if (parameterId == caption.parameterId)
            return caption.text;
    return {};
}
} // namespace velquist::ControlCaptions
