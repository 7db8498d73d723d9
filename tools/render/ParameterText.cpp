/*
 * Finds parameters by the names a user may type, sets them from text and prints them as a table. A
 * name is reduced to a plain form and compared with the ID, host name and caption of each
 * parameter; if none is equal, close names go into the error as suggestions. The text is then read
 * by the kind of parameter: choice, switch or number. Values are handled in plain units and turned
 * into the host's 0 to 1 scale just before they are set. Functions that can fail give a one-line
 * reason, and a failed setting leaves the parameter as it was.
 */
#include "ParameterText.h"

#include "ui/ControlCaptions.h"

#include <algorithm>
#include <string>
#include <vector>

namespace velquist
{

namespace
{
constexpr int maxSuggestions = 4;

/** A name as it is compared: lower case, letters, digits and '#' only ("Tone / Air" and
    "tone-air" are both "toneair"). */
juce::String normalisedParameterName (const juce::String& text)
{
    juce::String result;
    // A text of punctuation alone comes out empty, which callers have to check for. '#' is kept so
    // that names differing only by it stay apart.
    for (auto c : text.toLowerCase())
        if (juce::CharacterFunctions::isLetterOrDigit (c) || c == '#')
            result += juce::String::charToString (c);
    return result;
}

/** A choice as it is compared: lower case, words split by single spaces. */
juce::String normalisedChoiceName (const juce::String& text)
{
    // Each of the two characters maps to the space at its own position, so "half-time" and
    // "half_time" both become "half time".
    auto t = text.toLowerCase().replaceCharacters ("-_", "  ").trim();
    // One pass only shortens a run: three spaces become two, and the next pass makes them one.
    while (t.contains ("  "))
        t = t.replace ("  ", " ");
    return t;
}

juce::StringArray namesOf (juce::RangedAudioParameter& parameter)
{
    // The 1024 is a length limit for the host name, high enough that ordinary names are not cut.
    juce::StringArray names{ parameter.getParameterID(), parameter.getName (1024) };
    if (const auto caption = ControlCaptions::forParameter (parameter.getParameterID()); caption.isNotEmpty())
        names.add (caption);
    return names;
}

std::vector<juce::RangedAudioParameter*> rangedParameters (juce::AudioProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> result;
    // Parameters without a range are passed over, as the code here needs an ID and a plain value
    // scale. The processor's order is kept, which decides ties later.
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            result.push_back (ranged);
    return result;
}

// Counts the insertions, deletions and replacements that turn a into b, keeping just one row of
// the usual table. "gian" to "gain" costs 2, as a swap of neighbours is two replacements. It
// compares bytes, so an accented letter in UTF-8 can cost more than 1.
int editDistance (const std::string& a, const std::string& b)
{
    std::vector<int> row (b.size() + 1);
    // Row for an empty a: reaching the first j bytes of b takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = (int) j;
    for (size_t i = 1; i <= a.size(); ++i)
    {
        int diagonal = row[0];
        row[0] = (int) i;
        for (size_t j = 1; j <= b.size(); ++j)
        {
            // Saved before it is overwritten, since the next column needs it as its diagonal. On
            // the right-hand side below, row[j] is still the previous row and row[j - 1] already
            // the current one.
            const int above = row[j];
            row[j] = std::min ({ row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[b.size()];
}

juce::String describe (juce::RangedAudioParameter& parameter)
{
    const auto caption = ControlCaptions::forParameter (parameter.getParameterID());
    return parameter.getParameterID() + (caption.isNotEmpty() ? " (" + caption + ")" : juce::String());
}

/** The parameters whose names are within a typing slip of the query, or begin with it. */
juce::StringArray nearestNames (juce::AudioProcessor& processor, const juce::String& query)
{
    // The query must already be normalised, because it is compared directly with normalised
    // candidates.
    const auto typed = query.toStdString();
    // A third of the length, but at least one slip: 4 letters allow 1, 9 letters allow 3.
    const int tolerance = std::max (1, (int) typed.size() / 3);
    std::vector<std::pair<int, juce::RangedAudioParameter*>> near;
    for (auto* parameter : rangedParameters (processor))
    {
        // Starts just past the tolerance, which stands for no match yet.
        int best = tolerance + 1;
        for (const auto& name : namesOf (*parameter))
        {
            const auto candidate = normalisedParameterName (name);
            // The start of a name counts as distance 0 and so ranks before slips. A single letter
            // gets no such bonus, as it would begin too many names.
            best = std::min (best, typed.size() >= 2 && candidate.startsWith (query)
                                       ? 0
                                       : editDistance (typed, candidate.toStdString()));
        }
        if (best <= tolerance)
            near.emplace_back (best, parameter);
    }
    // Stable, so parameters at equal distance stay in the processor's order and the suggestions do
    // not vary between runs.
    std::stable_sort (near.begin(), near.end(),
                      [] (const auto& a, const auto& b) { return a.first < b.first; });
    juce::StringArray names;
    for (const auto& entry : near)
        if (names.size() < maxSuggestions)
            names.add (describe (*entry.second));
    return names;
}

juce::String joinAsAlternatives (const juce::StringArray& items)
{
    // Also covers an empty list, where the last item below would not exist. Three items read as
    // "a, b or c".
    if (items.size() < 2)
        return items.joinIntoString ("");
    return items.joinIntoString (", ", 0, items.size() - 1) + " or " + items[items.size() - 1];
}

juce::String formatNumber (double value)
{
    // Whole values print without a decimal point, so a limit reads -60 and not -60.00.
    if (value == std::round (value))
        return juce::String ((juce::int64) std::round (value));
    auto text = juce::String (value, 2);
    while (text.endsWithChar ('0'))
        text = text.dropLastCharacters (1);
    return text;
}

juce::String withUnit (const juce::String& number, const juce::String& unit)
{
    return unit.isEmpty() ? number : number + " " + unit;
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    // Checked before the conversion because getDoubleValue reads a leading number and ignores the
    // rest: "1/8" would pass as 1. The digit test turns away text such as "-" or "e".
    if (trimmed.isEmpty() || !trimmed.containsOnly ("0123456789.-+eE") ||
        !trimmed.containsAnyOf ("0123456789"))
        return std::nullopt;
    const double value = trimmed.getDoubleValue();
    // A huge exponent can overflow to infinity, which must not reach a range check or a parameter.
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
    // Kept apart from false so that the caller can reject a typing slip instead of switching off.
    return std::nullopt;
}

// Takes the value in the parameter's own units: the index for a choice, 0 or 1 for a switch. The
// host call expects 0 to 1, hence the conversion.
void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}

juce::String valuesText (juce::RangedAudioParameter& parameter)
{
    // Choices and switches are ranged parameters too, so they are tested first; otherwise they
    // would be shown as a span of numbers.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        return choice->choices.joinIntoString (", ");
    if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
        return "on, off";
    const auto& range = parameter.getNormalisableRange();
    // The unit follows the upper end only, as in "-60 to 0 dB".
    const auto span =
        formatNumber (range.start) + " to " + withUnit (formatNumber (range.end), parameter.getLabel());
    return dynamic_cast<juce::AudioParameterInt*> (&parameter) != nullptr ? span + ", whole numbers" : span;
}
} // namespace

juce::RangedAudioParameter* findParameterByName (juce::AudioProcessor& processor, const juce::String& name,
                                                 juce::String& error)
{
    const auto query = normalisedParameterName (name);
    // An empty query is not compared, since it would equal any name that also normalises to
    // nothing. If two parameters share a name, the first in the processor's order wins.
    if (query.isNotEmpty())
        for (auto* parameter : rangedParameters (processor))
            for (const auto& candidate : namesOf (*parameter))
                if (normalisedParameterName (candidate) == query)
                    return parameter;

    // Suggestions are sought only after the whole search for an equal name has failed, so a close
    // name never displaces an exact one.
    const auto near = query.isEmpty() ? juce::StringArray() : nearestNames (processor, query);
    error = "unknown parameter '" + name + "'";
    if (!near.isEmpty())
        error << "; did you mean " << joinAsAlternatives (near) << "?";
    error << " (--list-parameters lists them all)";
    return nullptr;
}

// Returns the index of the choice equal to the text, or else of the single one with a word that
// starts with it. Among "Warm Tube", "Tube" and "Tape", "tube" gives 1 because equality wins at
// once, "tap" gives 2, and "tu" is ambiguous. error is written only on failure.
std::optional<int> findChoice (const juce::StringArray& choices, const juce::String& text,
                               const juce::String& what, juce::String& error, const juce::String& owner)
{
    const auto query = normalisedChoiceName (text);
    juce::StringArray candidates;
    int candidateIndex = -1;
    for (int i = 0; i < choices.size(); ++i)
    {
        const auto name = normalisedChoiceName (choices[i]);
        if (name == query)
            return i;
        // The leading space ties the match to the start of a later word, so "ube" does not find
        // "Warm Tube". An empty query is kept out because every name starts with it.
        if (query.isNotEmpty() && (name.startsWith (query) || name.contains (" " + query)))
        {
            candidates.add (choices[i]);
            // Holds the latest partial match, so it is meaningful only when there is exactly one
            // candidate.
            candidateIndex = i;
        }
    }
    if (candidates.size() == 1)
        return candidateIndex;
    const auto of = owner.isEmpty() ? juce::String() : " for " + owner;
    if (candidates.size() > 1)
        error = what + " '" + text + "'" + of + " is ambiguous (" + candidates.joinIntoString (", ") + ")";
    else
        error =
            "unknown " + what + " '" + text + "'" + of + " (one of: " + choices.joinIntoString (", ") + ")";
    return std::nullopt;
}

// Resolves the name, then tries the kinds of parameter in turn. Each branch returns, so the
// numeric code at the end sees neither choices nor switches.
juce::String setParameterFromText (juce::AudioProcessor& processor, const juce::String& name,
                                   const juce::String& text)
{
    juce::String error;
    auto* parameter = findParameterByName (processor, name, error);
    if (parameter == nullptr)
        return error;
    const auto id = parameter->getParameterID();

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        // A whole text first, then an index ("1/8" is a text, "1" the index of "1/8"), then the
        // start of a text.
        for (int i = 0; i < choice->choices.size(); ++i)
            if (choice->choices[i].equalsIgnoreCase (text.trim()))
            {
                setPlainValue (*choice, (float) i);
                return {};
            }
        const auto index = parseNumber (text);
        // Indices count from 0, so "1" picks the second choice unless some choice is itself called
        // "1". A number such as 2.5 or one past the end falls through to the text search, which
        // words the error.
        if (index && *index == std::floor (*index) && *index >= 0 && *index < choice->choices.size())
        {
            setPlainValue (*choice, (float) *index);
            return {};
        }
        if (const auto found = findChoice (choice->choices, text, "choice", error, id))
        {
            setPlainValue (*choice, (float) *found);
            return {};
        }
        return error;
    }

    if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (parameter))
    {
        const auto on = parseSwitch (text);
        if (!on)
            return "'" + text + "' is not a switch value for " + id + " (use on or off)";
        setPlainValue (*toggle, *on ? 1.0f : 0.0f);
        return {};
    }

    auto number = text.trim();
    // The unit has to go before the number is parsed, as its letters would be refused: "-50 dB"
    // becomes "-50". Text without the unit is taken as it stands.
    if (const auto unit = parameter->getLabel(); unit.isNotEmpty() && number.endsWithIgnoreCase (unit))
        number = number.dropLastCharacters (unit.length()).trim();
    const auto value = parseNumber (number);
    if (!value)
        return "'" + text + "' is not a number for " + id;

    const auto& range = parameter->getNormalisableRange();
    // Checked here because the conversion to 0 to 1 pulls a value into the legal range, so one
    // outside it would quietly become the nearest end.
    if (*value < range.start || *value > range.end)
        return "value " + text + " for " + id + " is outside its range " + valuesText (*parameter);

    // Refused openly, since the same conversion would round 2.5 to a whole number without telling
    // the user.
    if (dynamic_cast<juce::AudioParameterInt*> (parameter) != nullptr && *value != std::floor (*value))
        return "value " + text + " for " + id + " must be a whole number";

    setPlainValue (*parameter, (float) *value);
    return {};
}

// Gives the default in the form a user would type or read, or an empty string for an unknown ID.
// The ID must match exactly, without the loose comparison used for typed names.
juce::String defaultValueText (juce::AudioProcessor& processor, const juce::String& parameterId)
{
    for (auto* parameter : rangedParameters (processor))
    {
        if (parameter->getParameterID() != parameterId)
            continue;
        // The default is stored on the 0 to 1 scale, so it has to be converted before it can serve
        // as an index or a number.
        const float plain = parameter->convertFrom0to1 (parameter->getDefaultValue());
        // The converted index may be off by a float error, such as 1.9999999 for 2, so it is
        // rounded rather than cut.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            return choice->choices[juce::roundToInt (plain)];
        if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
            return plain > 0.5f ? "on" : "off";
        return withUnit (formatNumber (plain), parameter->getLabel());
    }
    return {};
}

juce::String parameterList (juce::AudioProcessor& processor)
{
    // The headings are an ordinary first row, so they count towards the column widths and a column
    // is never narrower than its title.
    std::vector<juce::StringArray> rows{ { "ID", "CONTROL", "HOST NAME", "DEFAULT", "VALUES" } };
    for (auto* parameter : rangedParameters (processor))
    {
        const auto caption = ControlCaptions::forParameter (parameter->getParameterID());
        rows.push_back (
            { parameter->getParameterID(), caption.isNotEmpty() ? caption : "-", parameter->getName (1024),
              defaultValueText (processor, parameter->getParameterID()), valuesText (*parameter) });
    }

    // Sized from the headings; the rows below must have the same number of cells, as the cell
    // number indexes this vector.
    std::vector<int> widths ((size_t) rows.front().size(), 0);
    for (const auto& row : rows)
        for (int c = 0; c < row.size(); ++c)
            widths[(size_t) c] = std::max (widths[(size_t) c], row[c].length());

    juce::String text;
    for (const auto& row : rows)
    {
        juce::String line;
        // Cells are padded to the widest entry plus two spaces, so a widest ID of 9 characters
        // puts the next column at 11. The last column stays unpadded because lists of choices can
        // be long.
        for (int c = 0; c < row.size(); ++c)
            line << (c + 1 < row.size() ? row[c].paddedRight (' ', widths[(size_t) c] + 2) : row[c]);
        text << line.trimEnd() << "\n";
    }
    // Describes what setParameterFromText accepts, so a change to its matching rules has to be
    // repeated in this text.
    text << "\n--set NAME=VALUE takes the ID, the control's caption or the host name in any letter case\n"
            "(--set gate=-50, --set \"noise gate=-50\"); a choice by its text, the start of it or its\n"
            "index (--set character=tube), a switch by on or off.\n";
    return text;
}

} // namespace velquist
