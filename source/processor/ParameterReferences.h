#pragma once

#include "processor/ParameterIds.h"

#include <array>
#include <juce_audio_processors/juce_audio_processors.h>

namespace velquist
{

/** The tune mode parameter's choices, in their saved index order. */
enum class TuneMode
{
    scaleLock = 0,
    midiFollow,
    midiVocoder
};

/** A choice as the plain value its parameter holds (the index as a float), for setting it by
    value: plainChoice (TuneMode::midiVocoder) is 2. */
template <typename Choice>
constexpr float plainChoice (Choice choice) noexcept
{
    return (float) static_cast<int> (choice);
}

/** Switches are on above 0.5; the framework's get() would take 0.5 itself as on. Any thread. */
inline bool isSwitchOn (const juce::AudioParameterBool& parameter) noexcept
{
    return static_cast<const juce::AudioProcessorParameter&> (parameter).getValue() > 0.5f;
}

/** Every parameter of the plug-in, created in one place: the constructor adds each one to the
    layout, in host index order, and keeps a typed reference to it. The tree that takes the
    layout owns the parameters; the references stay valid for the tree's life. Members are
    declared in host index order, which is the order they are created in: never reorder them. */
struct ParameterReferences
{
    explicit ParameterReferences (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

    juce::AudioParameterChoice& tuneMode;
    juce::AudioParameterChoice& rootNote;
    juce::AudioParameterChoice& scaleType;
    juce::AudioParameterFloat& retuneSpeed;
    juce::AudioParameterFloat& amount;
    juce::AudioParameterFloat& humanize;
    juce::AudioParameterFloat& formant;
    juce::AudioParameterInt& transpose;
    juce::AudioParameterFloat& mix;
    juce::AudioParameterChoice& harmonyMode;
    juce::AudioParameterFloat& harmonyLevel;
    juce::AudioParameterFloat& harmonyWidth;
    juce::AudioParameterFloat& gateDb;
    juce::AudioParameterFloat& deEsser;
    juce::AudioParameterFloat& compress;
    juce::AudioParameterFloat& tone;
    juce::AudioParameterChoice& character;
    juce::AudioParameterFloat& doubler;
    juce::AudioParameterFloat& delay;
    juce::AudioParameterChoice& delayDiv;
    juce::AudioParameterFloat& reverb;
    juce::AudioParameterBool& lowLatency;
    juce::AudioParameterBool& bypass;
    /** Pitch class k above C; created after all the named parameters. */
    std::array<juce::AudioParameterBool*, ParameterIds::numCustomNotes> customNotes{};

    /** The tune mode as chosen now. Any thread. */
    TuneMode getTuneMode() const noexcept { return static_cast<TuneMode> (tuneMode.getIndex()); }

    JUCE_DECLARE_NON_COPYABLE (ParameterReferences)
};

} // namespace velquist
