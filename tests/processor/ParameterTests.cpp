/*
 * Holds the plugin's parameters against a table of expected values, so that a change to their
 * order, identity, range, default or choice lists fails here. Positions matter because hosts may
 * address parameters by index, and a stored choice stands for a place in its list. The processors
 * are freshly built and never prepared, since the parameters exist from construction.
 */
#include "processor/VelquistAudioProcessor.h"
#include "support/PluginContract.h"

#include <gtest/gtest.h>

namespace
{
using velquist::VelquistAudioProcessor;
using velquist::test::expectedParameters;
using Kind = velquist::test::ParameterKind;

// The concrete JUCE class tells the kind. Whatever matches none of the casts counts as floating,
// without a check that it is a float parameter.
Kind kindOf (juce::AudioProcessorParameter* parameter)
{
    if (dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr)
        return Kind::choice;
    if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        return Kind::toggle;
    if (dynamic_cast<juce::AudioParameterInt*> (parameter) != nullptr)
        return Kind::integer;
    return Kind::floating;
}
} // namespace

TEST (Parameters, MatchTheContractInHostOrder)
{
    VelquistAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // Must stop the test on a mismatch, as the loop below indexes the table by the processor's own
    // count.
    ASSERT_EQ (parameters.size(), (int) expectedParameters().size());

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& expected = expectedParameters()[(size_t) i];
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
        EXPECT_NEAR (range.skew, expected.skew, 1e-6);

        // getDefaultValue is normalised and has to be converted first; the raw value is in plain
        // units already.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (expected.id)->load(),
                         expected.defaultValue);

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            EXPECT_EQ (choice->choices, expected.choices);
        }
    }
}

TEST (Parameters, ChoiceListsKeepTheirIndices)
{
    VelquistAudioProcessor processor;
    int lists = 0;
    for (const auto& expected : expectedParameters())
    {
        if (expected.kind != Kind::choice)
            continue;
        auto* choice =
            dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (expected.id));
        ASSERT_NE (choice, nullptr) << expected.id;
        EXPECT_EQ (choice->choices, expected.choices) << expected.id;
        ++lists;
    }
    // Without the count, a table with no choice entries would pass with nothing compared.
    EXPECT_EQ (lists, 6) << "tune mode, key root, scale, harmony mode, character, delay sync";
}

TEST (Parameters, RetuneSpeedSpendsHalfItsTravelOnTheFirst30Ms)
{
    VelquistAudioProcessor processor;
    auto* retune = processor.parameters.getParameter ("retuneSpeed");
    const auto& range = retune->getNormalisableRange();
    // JUCE maps a position p to 200 * p^(1 / skew) here. With a skew of log 0.5 / log 0.15, about
    // 0.365, halfway gives 200 * 0.15 = 30.
    EXPECT_NEAR (range.skew, std::log (0.5) / std::log (0.15), 1e-6);
    EXPECT_NEAR (retune->convertFrom0to1 (0.5f), 30.0f, 1e-3f);
    EXPECT_FLOAT_EQ (retune->convertFrom0to1 (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (retune->convertFrom0to1 (1.0f), 200.0f);
}
