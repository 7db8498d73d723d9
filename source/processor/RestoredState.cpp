/*
 * Screens XML text before it is parsed, and rebuilds a stored parameter tree on the pattern of the
 * live one. The rebuild walks the live records and looks each up in the stored tree, so stored
 * records that nobody asks for drop out.
 */
#include "RestoredState.h"

#include <cmath>

namespace velquist
{

namespace
{
// The parameter tree's own names for its per-parameter records.
const juce::Identifier parameterIdProperty{ "id" };
const juce::Identifier parameterValueProperty{ "value" };
} // namespace

bool isParsableXmlText (const char* text, int numBytes)
{
    if (!juce::CharPointer_UTF8::isValidString (text, numBytes))
        return false;

    // A '<' before anything but '?' or '!' counts as the root's start: "<?xml?><a>" passes,
    // "<a><?b?>" does not.
    bool insideRoot = false;
    for (int i = 0; i + 1 < numBytes && text[i] != 0; ++i)
    {
        if (text[i] != '<')
            continue;
        const char next = text[i + 1];
        if (next == '?' && insideRoot)
            return false;
        if (next != '?' && next != '!')
            insideRoot = true;
    }
    return true;
}

juce::ValueTree makeRestoredState (const juce::ValueTree& stored,
                                   juce::AudioProcessorValueTreeState& parameters)
{
    juce::ValueTree restored (parameters.state.getType());
    // The root's attributes (a saved state's presetIndex, notes in a preset file) stay as they
    // came: the next save carries them again.
    restored.copyPropertiesFrom (stored, nullptr);

    for (const auto& liveRecord : parameters.copyState())
    {
        auto record = liveRecord.createCopy();
        const auto parameterId = liveRecord.getProperty (parameterIdProperty).toString();
        const auto storedRecord = stored.getChildWithProperty (parameterIdProperty, parameterId);
        auto* parameter = parameters.getParameter (parameterId);
        // A missing stored record is an invalid tree without properties, so the live value stays.
        if (parameter != nullptr && storedRecord.hasProperty (parameterValueProperty))
        {
            // Going to 0..1 and back limits and snaps the value; a NaN would survive that, hence
            // the finite check first.
            const auto value = (float) storedRecord.getProperty (parameterValueProperty);
            if (std::isfinite (value))
                record.setProperty (parameterValueProperty,
                                    parameter->convertFrom0to1 (parameter->convertTo0to1 (value)), nullptr);
        }
        restored.appendChild (record, nullptr);
    }
    return restored;
}

} // namespace velquist
