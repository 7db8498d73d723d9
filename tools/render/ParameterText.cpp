#include "ParameterText.h"

namespace velquist
{

namespace
{
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& parameterId)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == parameterId)
                return ranged;
    return nullptr;
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly ("0123456789.-+eE") ||
        !trimmed.containsAnyOf ("0123456789"))
        return std::nullopt;
    const double value = trimmed.getDoubleValue();
    if (!std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<bool> parseSwitch (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t == "on" || t == "true" || t == "1" || t == "yes")
        return true;
    if (t == "off" || t == "false" || t == "0" || t == "no")
        return false;
    return std::nullopt;
}

void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}
} // namespace

juce::String setParameterFromText (juce::AudioProcessor& processor, const juce::String& parameterId,
                                   const juce::String& text)
{
    auto* parameter = findParameter (processor, parameterId);
    if (parameter == nullptr)
        return "unknown parameter '" + parameterId + "'";

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        for (int i = 0; i < choice->choices.size(); ++i)
            if (choice->choices[i].equalsIgnoreCase (text.trim()))
            {
                setPlainValue (*choice, (float) i);
                return {};
            }
        const auto index = parseNumber (text);
        if (index && *index == std::floor (*index) && *index >= 0 && *index < choice->choices.size())
        {
            setPlainValue (*choice, (float) *index);
            return {};
        }
        return "unknown choice '" + text + "' for " + parameterId +
               " (one of: " + choice->choices.joinIntoString (", ") + ")";
    }

    if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (parameter))
    {
        const auto on = parseSwitch (text);
        if (!on)
            return "'" + text + "' is not a switch value for " + parameterId + " (use on or off)";
        setPlainValue (*toggle, *on ? 1.0f : 0.0f);
        return {};
    }

    const auto value = parseNumber (text);
    if (!value)
        return "'" + text + "' is not a number for " + parameterId;

    const auto& range = parameter->getNormalisableRange();
    if (*value < range.start || *value > range.end)
        return "value " + text + " for " + parameterId + " is outside its range " +
               juce::String (range.start) + " to " + juce::String (range.end);

    if (dynamic_cast<juce::AudioParameterInt*> (parameter) != nullptr && *value != std::floor (*value))
        return "value " + text + " for " + parameterId + " must be a whole number";

    setPlainValue (*parameter, (float) *value);
    return {};
}

} // namespace velquist
