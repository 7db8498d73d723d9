/*
 * Creates the plug-in's parameters and binds a typed reference to each. The constructor's
 * initialiser list runs in the members' declaration order, and each entry calls a helper that
 * builds one parameter, hands it to the layout and returns a reference to it. The custom note
 * switches follow in the constructor's body, so they come last in host order. All helpers end in
 * addToLayout, which gives every parameter the same version hint.
 */
#include "ParameterReferences.h"

#include "dsp/ScaleQuantizer.h"
#include "dsp/VocalFxChain.h"

#include <cmath>
#include <memory>

namespace velquist
{

namespace
{
// Hosts match automation and saved sessions to a parameter by ID and this hint: keep it.
constexpr int parameterVersionHint = 1;
// Index of "Minor" in the scale choices. It sets both the scale parameter's default and the custom
// notes' starting mask, so the two agree.
constexpr int naturalMinorScale = 2;

// Builds any JUCE parameter type whose constructor takes the ID first; the remaining arguments are
// forwarded unchanged, so their order is that of the JUCE class.
template <typename Parameter, typename... Args>
Parameter& addToLayout (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                        Args&&... args)
{
    auto parameter = std::make_unique<Parameter> (juce::ParameterID{ id, parameterVersionHint },
                                                  std::forward<Args> (args)...);
    // Taken before the move, which empties the pointer. The parameter itself stays at the same
    // address when ownership passes to the layout, so the reference remains valid.
    auto& reference = *parameter;
    layout.add (std::move (parameter));
    return reference;
}

// The range, default and interval are in plain units. A skew of 1 is linear; below 1 the low
// values get more of the knob's travel. With retuneSkew, about 0.365, the default of 15 of 200 ms
// sits at 0.075 to the power 0.365, about 0.39 of the travel instead of 0.075.
juce::AudioParameterFloat& addFloat (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                     const char* id, const char* name, float minimum, float maximum,
                                     float interval, float skew, float defaultValue, const char* label)
{
    // The last range argument, false, measures the skew from the minimum rather than symmetrically
    // around the centre.
    return addToLayout<juce::AudioParameterFloat> (
        layout, id, name, juce::NormalisableRange<float> (minimum, maximum, interval, skew, false),
        defaultValue, juce::AudioParameterFloatAttributes().withLabel (label));
}

// Values run from 0 to 100, not 0 to 1, so code that wants a fraction has to divide by 100.
juce::AudioParameterFloat& addPercent (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                       const char* id, const char* name, float interval, float defaultValue)
{
    return addFloat (layout, id, name, 0.0f, 100.0f, interval, 1.0f, defaultValue, "%");
}

// The default is an index into the choices, not a text. Enum defaults are cast to int by the
// caller, which works only while the enum and its list share one order.
juce::AudioParameterChoice& addChoice (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                       const char* id, const char* name, const juce::StringArray& choices,
                                       int defaultIndex)
{
    return addToLayout<juce::AudioParameterChoice> (layout, id, name, choices, defaultIndex);
}

// Half of the knob's travel covers 0-30 ms: normalised 0.5 maps to 30 of 200 ms.
const float retuneSkew = (float) (std::log (0.5) / std::log (0.15));
} // namespace

namespace id = ParameterIds;
namespace choices = ParameterIds::Choices;
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using Character = VocalFxChain::Character;
using Division = VocalFxChain::DelayDivision;

// clang-format off
ParameterReferences::ParameterReferences (Layout& layout)
    : tuneMode     (addChoice (layout, id::tuneMode, "Tune Mode", choices::tuneModes(), (int) TuneMode::scaleLock)),
      rootNote     (addChoice (layout, id::rootNote, "Key Root", choices::noteNames(), 0)),
      scaleType    (addChoice (layout, id::scaleType, "Scale", choices::scales(), naturalMinorScale)),
      retuneSpeed  (addFloat (layout, id::retuneSpeed, "Retune Speed", 0.0f, 200.0f, 0.1f, retuneSkew, 15.0f, "ms")),
      amount       (addPercent (layout, id::amount, "Correction", 0.1f, 95.0f)),
      humanize     (addPercent (layout, id::humanize, "Humanize", 0.1f, 20.0f)),
      formant      (addFloat (layout, id::formant, "Formant Shift", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "st")),
      transpose    (addToLayout<juce::AudioParameterInt> (layout, id::transpose, "Transpose", -12, 12, 0)),
      mix          (addPercent (layout, id::mix, "Tune Mix", 0.1f, 100.0f)),
      harmonyMode  (addChoice (layout, id::harmonyMode, "Harmony Mode", choices::harmonyModes(), (int) HarmonyMode::off)),
      harmonyLevel (addPercent (layout, id::harmonyLevel, "Harmony Level", 0.1f, 45.0f)),
      harmonyWidth (addPercent (layout, id::harmonyWidth, "Harmony Width", 0.1f, 80.0f)),
      gateDb       (addFloat (layout, id::gateDb, "Noise Gate", -80.0f, -20.0f, 0.5f, 1.0f, -56.0f, "dB")),
      deEsser      (addPercent (layout, id::deEsser, "De-Esser", 0.5f, 38.0f)),
      compress     (addPercent (layout, id::compress, "Compress", 0.1f, 38.0f)),
      tone         (addFloat (layout, id::tone, "Tone / Air", -100.0f, 100.0f, 0.5f, 1.0f, 22.0f, "%")),
      character    (addChoice (layout, id::character, "Character", choices::characters(), (int) Character::tubeWarmth)),
      doubler      (addPercent (layout, id::doubler, "Doubler", 0.1f, 16.0f)),
      delay        (addPercent (layout, id::delay, "Delay", 0.1f, 15.0f)),
      delayDiv     (addChoice (layout, id::delayDiv, "Delay Sync", choices::delayDivisions(), (int) Division::eighth)),
      reverb       (addPercent (layout, id::reverb, "Reverb", 0.1f, 24.0f)),
      lowLatency   (addToLayout<juce::AudioParameterBool> (layout, id::lowLatency, "Live Low Latency", true)),
      bypass       (addToLayout<juce::AudioParameterBool> (layout, id::bypass, "Bypass", false))
// clang-format on
{
    // The custom scale starts as the default scale, C natural minor, so choosing "Custom"
    // without touching the keyboard keeps the notes.
    const auto defaultMask = buildScaleMask (0, naturalMinorScale);
    // Fetched once, since each call builds the whole list anew. The same k picks the name, the ID
    // and the mask entry: k = 3 gives "Scale Note D#", "customNote3" and, in C natural minor, a
    // switch that starts on.
    const auto names = choices::noteNames();
    // Ascending k fixes the switches' host order, C first. The array holds pointers because its
    // entries are filled here, after the references were bound; they are null until then.
    for (int k = 0; k < id::numCustomNotes; ++k)
        customNotes[(size_t) k] = &addToLayout<juce::AudioParameterBool> (
            layout, id::customNote (k), "Scale Note " + names[k], defaultMask[(size_t) k]);
}

} // namespace velquist
