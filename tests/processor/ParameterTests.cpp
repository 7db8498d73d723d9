#include "processor/VelquistAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
using velquist::VelquistAudioProcessor;

enum class Kind
{
    Float,
    Int,
    Choice,
    Bool
};

struct ExpectedParameter
{
    const char* id;
    const char* name;
    Kind kind;
    float minimum, maximum, interval;
    float defaultValue; // plain units; the choice index; 0 or 1 for switches
    const char* label;
    int numChoices;
};

// The parameter contract written out independently of the code that creates it: saved states,
// presets and hosts rely on every field.
const ExpectedParameter expectedParameters[] = {
    { "tuneMode", "Tune Mode", Kind::Choice, 0, 2, 1, 0, "", 3 },
    { "rootNote", "Key Root", Kind::Choice, 0, 11, 1, 0, "", 12 },
    { "scaleType", "Scale", Kind::Choice, 0, 13, 1, 2, "", 14 },
    { "retuneSpeed", "Retune Speed", Kind::Float, 0, 200, 0.1f, 15, "ms", 0 },
    { "amount", "Correction", Kind::Float, 0, 100, 0.1f, 95, "%", 0 },
    { "humanize", "Humanize", Kind::Float, 0, 100, 0.1f, 20, "%", 0 },
    { "formant", "Formant Shift", Kind::Float, -12, 12, 0.1f, 0, "st", 0 },
    { "transpose", "Transpose", Kind::Int, -12, 12, 1, 0, "", 0 },
    { "mix", "Tune Mix", Kind::Float, 0, 100, 0.1f, 100, "%", 0 },
    { "harmonyMode", "Harmony Mode", Kind::Choice, 0, 6, 1, 0, "", 7 },
    { "harmonyLevel", "Harmony Level", Kind::Float, 0, 100, 0.1f, 45, "%", 0 },
    { "harmonyWidth", "Harmony Width", Kind::Float, 0, 100, 0.1f, 80, "%", 0 },
    { "gateDb", "Noise Gate", Kind::Float, -80, -20, 0.5f, -56, "dB", 0 },
    { "deEsser", "De-Esser", Kind::Float, 0, 100, 0.5f, 38, "%", 0 },
    { "compress", "Compress", Kind::Float, 0, 100, 0.1f, 38, "%", 0 },
    { "tone", "Tone / Air", Kind::Float, -100, 100, 0.5f, 22, "%", 0 },
    { "character", "Character", Kind::Choice, 0, 3, 1, 1, "", 4 },
    { "doubler", "Doubler", Kind::Float, 0, 100, 0.1f, 16, "%", 0 },
    { "delay", "Delay", Kind::Float, 0, 100, 0.1f, 15, "%", 0 },
    { "delayDiv", "Delay Sync", Kind::Choice, 0, 3, 1, 1, "", 4 },
    { "reverb", "Reverb", Kind::Float, 0, 100, 0.1f, 24, "%", 0 },
    { "lowLatency", "Live Low Latency", Kind::Bool, 0, 1, 1, 1, "", 0 },
    { "bypass", "Bypass", Kind::Bool, 0, 1, 1, 0, "", 0 },
    // The custom scale defaults to C natural minor.
    { "customNote0", "Scale Note C", Kind::Bool, 0, 1, 1, 1, "", 0 },
    { "customNote1", "Scale Note C#", Kind::Bool, 0, 1, 1, 0, "", 0 },
    { "customNote2", "Scale Note D", Kind::Bool, 0, 1, 1, 1, "", 0 },
    { "customNote3", "Scale Note D#", Kind::Bool, 0, 1, 1, 1, "", 0 },
    { "customNote4", "Scale Note E", Kind::Bool, 0, 1, 1, 0, "", 0 },
    { "customNote5", "Scale Note F", Kind::Bool, 0, 1, 1, 1, "", 0 },
    { "customNote6", "Scale Note F#", Kind::Bool, 0, 1, 1, 0, "", 0 },
    { "customNote7", "Scale Note G", Kind::Bool, 0, 1, 1, 1, "", 0 },
    { "customNote8", "Scale Note G#", Kind::Bool, 0, 1, 1, 1, "", 0 },
    { "customNote9", "Scale Note A", Kind::Bool, 0, 1, 1, 0, "", 0 },
    { "customNote10", "Scale Note A#", Kind::Bool, 0, 1, 1, 1, "", 0 },
    { "customNote11", "Scale Note B", Kind::Bool, 0, 1, 1, 0, "", 0 },
};

Kind kindOf (juce::AudioProcessorParameter* parameter)
{
    if (dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr)
        return Kind::Choice;
    if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        return Kind::Bool;
    if (dynamic_cast<juce::AudioParameterInt*> (parameter) != nullptr)
        return Kind::Int;
    return Kind::Float;
}
} // namespace

TEST (Parameters, MatchTheContractInHostOrder)
{
    VelquistAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), (int) std::size (expectedParameters));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterID(), expected.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getLabel(), expected.label);
        EXPECT_EQ (kindOf (parameter), expected.kind);

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.minimum);
        EXPECT_FLOAT_EQ (range.end, expected.maximum);
        EXPECT_FLOAT_EQ (range.interval, expected.interval);
        EXPECT_FALSE (range.symmetricSkew);
        if (std::string (expected.id) != "retuneSpeed")
        {
            EXPECT_FLOAT_EQ (range.skew, 1.0f);
        }

        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (expected.id)->load(),
                         expected.defaultValue);

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            EXPECT_EQ (choice->choices.size(), expected.numChoices);
        }
    }
}

TEST (Parameters, ChoiceListsKeepTheirIndices)
{
    VelquistAudioProcessor processor;
    const std::pair<const char*, juce::StringArray> lists[] = {
        { "tuneMode", { "Scale Lock", "MIDI Follow", "MIDI Vocoder" } },
        { "rootNote", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
        { "scaleType",
          { "Chromatic", "Major", "Minor", "Harmonic Minor", "Melodic Minor", "Pentatonic Major",
            "Pentatonic Minor", "Blues", "Dorian", "Mixolydian", "Phrygian", "Lydian", "Phrygian Dominant",
            "Custom" } },
        { "harmonyMode",
          { "Off", "Octave Down", "Octave Up", "Power 5th", "Duet 3rd", "Big Chorus", "Triad Wide" } },
        { "character", { "Clean", "Tube Warmth", "Tape", "Radio" } },
        { "delayDiv", { "1/4", "1/8", "1/8D", "1/16" } },
    };
    for (const auto& [id, texts] : lists)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (id));
        ASSERT_NE (choice, nullptr) << id;
        EXPECT_EQ (choice->choices, texts) << id;
    }
}

TEST (Parameters, RetuneSpeedSpendsHalfItsTravelOnTheFirst30Ms)
{
    VelquistAudioProcessor processor;
    auto* retune = processor.parameters.getParameter ("retuneSpeed");
    const auto& range = retune->getNormalisableRange();
    EXPECT_NEAR (range.skew, std::log (0.5) / std::log (0.15), 1e-6);
    EXPECT_NEAR (retune->convertFrom0to1 (0.5f), 30.0f, 1e-3f);
    EXPECT_FLOAT_EQ (retune->convertFrom0to1 (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (retune->convertFrom0to1 (1.0f), 200.0f);
}
