/*
 * Checks the renderer's shorthand options from two sides. Accepted spellings go through
 * RenderOptions::parse inside the test, and the resulting settings are compared as pairs of id and
 * value. Refused spellings go through the built program, so that exit code, message and the
 * absence of an output file are judged together. The last test reads the --help text and holds a
 * table of options against it, so an option added to the program needs a row there to be covered.
 */
#include "RenderOptions.h"
#include "support/RendererRun.h"

#include <gtest/gtest.h>

namespace
{
using namespace velquist;

TEST (RenderShorthands, KeyScaleAndModeBecomeSettingsInTheirOrder)
{
    // The rows pin down how names are matched. Case and outer blanks do not count, and flats
    // become the sharp or natural of the same pitch: Bb gives A#, Cb gives B, B# gives C. Part of
    // a scale or mode name is enough when it picks out one entry, even from its second word, as
    // "dominant" does. A hyphen may stand for the blank.
    const struct
    {
        juce::StringArray arguments;
        const char* id;
        const char* value;
    } cases[] = {
        { { "--key", "F#" }, "rootNote", "F#" },
        { { "--key", "f#" }, "rootNote", "F#" },
        { { "--key", "Bb" }, "rootNote", "A#" },
        { { "--key", "gb" }, "rootNote", "F#" },
        { { "--key", "Cb" }, "rootNote", "B" },
        { { "--key", "B#" }, "rootNote", "C" },
        { { "--key", " a " }, "rootNote", "A" },
        { { "--scale", "Harmonic Minor" }, "scaleType", "Harmonic Minor" },
        { { "--scale", "harmonic-minor" }, "scaleType", "Harmonic Minor" },
        { { "--scale", "harmonic" }, "scaleType", "Harmonic Minor" },
        { { "--scale", "minor" }, "scaleType", "Minor" }, // a whole name beats the names it starts
        { { "--scale", "PHRYGIAN" }, "scaleType", "Phrygian" },
        { { "--scale", "dominant" }, "scaleType", "Phrygian Dominant" },
        { { "--scale", "pentatonic min" }, "scaleType", "Pentatonic Minor" },
        { { "--mode", "MIDI Follow" }, "tuneMode", "MIDI Follow" },
        { { "--mode", "follow" }, "tuneMode", "MIDI Follow" },
        { { "--mode", "Vocoder" }, "tuneMode", "MIDI Vocoder" },
        { { "--mode", "lock" }, "tuneMode", "Scale Lock" },
        { { "--mode", "scale" }, "tuneMode", "Scale Lock" },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        auto arguments = juce::StringArray{ "in.wav", "out.wav" };
        arguments.addArray (c.arguments);
        const auto options = RenderOptions::parse (arguments, error);
        ASSERT_TRUE (options.has_value()) << c.arguments.joinIntoString (" ") << ": " << error;
        // Exactly one entry, because a shorthand must add nothing beside its own setting, and the
        // next two checks read element 0.
        ASSERT_EQ (options->settings.size(), 1u);
        EXPECT_EQ (options->settings[0].first, c.id) << c.arguments.joinIntoString (" ");
        EXPECT_EQ (options->settings[0].second, c.value) << c.arguments.joinIntoString (" ");
    }

    juce::String error;
    // Three words on the same parameter, with a --set between two --key options. The list must
    // keep all of them in the order typed: dropping duplicates or gathering the shorthands behind
    // the --set entries would change which value comes last.
    const auto options = RenderOptions::parse (
        { "in.wav", "out.wav", "--key", "E", "--set", "rootNote=G", "--scale", "blues", "--key", "Ab" },
        error);
    ASSERT_TRUE (options.has_value()) << error;
    const std::vector<std::pair<juce::String, juce::String>> expected{ { "rootNote", "E" },
                                                                       { "rootNote", "G" },
                                                                       { "scaleType", "Blues" },
                                                                       { "rootNote", "G#" } };
    EXPECT_EQ (options->settings, expected) << "the last word on the key wins";
}

class RenderShorthandErrors : public test::ScratchFolder
{
};

TEST_F (RenderShorthandErrors, UnknownOrAmbiguousNamesAreOneLineErrors)
{
    // The input is real audio, so the option under test is the only thing the renderer can object
    // to.
    const auto input = writeVowel ("in.wav", 220.0, 0.2);
    const struct
    {
        juce::StringArray arguments;
        const char* expected;
    } cases[] = {
        { { "--key", "H" }, "unknown key 'H'" },
        { { "--key", "C##" }, "unknown key 'C##'" },
        { { "--key", "Am" }, "unknown key 'Am'" },
        { { "--key" }, "--key needs a value" },
        { { "--scale", "Lydian Augmented" }, "unknown scale 'Lydian Augmented' (one of: Chromatic, Major" },
        { { "--scale", "pentatonic" },
          "scale 'pentatonic' is ambiguous (Pentatonic Major, Pentatonic Minor)" },
        { { "--scale", " " }, "unknown scale ' '" },
        { { "--mode", "midi" }, "mode 'midi' is ambiguous (MIDI Follow, MIDI Vocoder)" },
        { { "--mode", "karaoke" }, "unknown mode 'karaoke' (one of: Scale Lock, MIDI Follow, MIDI Vocoder)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        auto arguments = juce::StringArray{ input.getFullPathName(), path ("out.wav") };
        arguments.addArray (c.arguments);
        const auto run = test::runRenderer (arguments);
        EXPECT_EQ (run.exitCode, 1);
        // The message must begin with the program's prefix, so nothing may be printed before it.
        // The expected text may be just a part: the row for "Lydian Augmented" stops after the
        // first scale names and does not fix the rest of the list.
        EXPECT_TRUE (run.text.startsWith ("velquist-render: error: ") && run.text.contains (c.expected))
            << run.text;
        // Without trimEnd the closing line break would count as a second, empty line.
        EXPECT_EQ (juce::StringArray::fromLines (run.text.trimEnd()).size(), 1) << run.text;
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
    }
}

TEST (RenderHelp, DocumentsEveryOptionWithAnExample)
{
    // Only standard output is collected, so help printed to the error stream would fail the checks
    // below.
    const auto run = test::runRenderer ({ "--help" }, juce::ChildProcess::wantStdOut);
    ASSERT_EQ (run.exitCode, 0);
    // Counts whole words. A plain text search for "-o" would also hit the inside of "--output".
    const auto uses = [&run] (const juce::String& word)
    {
        int count = 0;
        // Windows consoles end the lines with "\r\n".
        for (const auto& token : juce::StringArray::fromTokens (run.text, " \r\n", ""))
            count += token == word ? 1 : 0;
        return count;
    };

    const struct
    {
        const char* option;
        const char* shortForm;
    } options[] = {
        { "--output", "-o" },     { "--set", "" },        { "--state", "" },    { "--preset", "" },
        { "--list-presets", "" }, { "--block", "" },      { "--bits", "" },     { "--keep-latency", "" },
        { "--no-tail", "" },      { "--demo", "" },       { "--report", "" },   { "--key", "" },
        { "--scale", "" },        { "--mode", "" },       { "--midi", "" },     { "--pitch-csv", "" },
        { "--plot", "" },         { "--jobs", "" },       { "--progress", "" }, { "--quiet", "-q" },
        { "--help", "-h" },       { "--save-state", "" },
    };
    for (const auto& o : options)
    {
        // Each option heads a line of its own and is shown in use at least once more.
        const juce::String option (o.option), shortForm (o.shortForm);
        // Two layouts are accepted: the option first on an indented line, or after its short form
        // and a comma. The blank behind the name keeps a longer option with the same beginning
        // from matching.
        EXPECT_TRUE (run.text.contains ("\n  " + option + " ") || run.text.contains (", " + option + " "))
            << option << " is not described";
        // The short form is counted with a comma as well, since "-o," in a description stays one
        // word when the text is split at blanks and line ends.
        const int inUse =
            uses (option) + (shortForm.isEmpty() ? 0 : uses (shortForm) + uses (shortForm + ","));
        // The description itself accounts for one use, or for two when there is a short form. For
        // --output, "-o," and "--output" make 2, so the third has to come from an example.
        EXPECT_GE (inUse, shortForm.isEmpty() ? 2 : 3) << option << " has no example";
    }
    for (const auto* column :
         { "time_s", "detected_midi", "corrected_midi", "note", "voiced", "harmony1_midi" })
        EXPECT_TRUE (run.text.contains (column)) << "CSV column " << column;
    EXPECT_TRUE (run.text.contains ("-o DIR")) << "the several-inputs form";
}

} // namespace
