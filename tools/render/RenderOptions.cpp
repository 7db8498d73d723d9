/*
 * Turns the command line into a RenderOptions, or into a one-line error, and builds the help text.
 * parse() looks each argument up in the optionRules table, and applyRule() stores it as a switch,
 * a path or a value read by its own function; an argument that matches no rule and does not look
 * like an option is kept as a path. Once every argument is read, parse() checks the options
 * against each other and sorts the paths into inputs, an output file or an output folder. Settings
 * are queued in command-line order, because a later one has to win over an earlier one.
 */
#include "RenderOptions.h"

#include "ParameterText.h"
#include "processor/ParameterIds.h"
#include "processor/PitchDisplayFifo.h"
#include "processor/VelquistAudioProcessor.h"

namespace velquist
{

namespace
{
// The limit for --block alone. With 511 estimates the stricter limit below comes to 511 * 128 =
// 65408, so once pitch data is collected, blocks from 65409 to 65536 are refused as well.
constexpr int maxBlockSize = 65536;
constexpr int maxJobs = 256;
// The display feed holds 511 estimates and is drained after every block; at the shortest hop,
// 128 samples, a longer block would overflow it and lose pitch frames.
constexpr int maxBlockWithPitchFrames = (PitchDisplayFifo::capacity - 1) * 128;

// Relative paths are resolved against the working folder here because juce::File itself expects
// absolute ones; getChildFile returns an absolute path unchanged.
juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Accepts an optional sign and then digits only, so "8.5", "12x" and " 8" all fail. The separate
// emptiness test is needed for a lone "-", since containsOnly is true for an empty string.
bool isWholeNumber (const juce::String& text)
{
    const auto body = text.startsWithChar ('-') || text.startsWithChar ('+') ? text.substring (1) : text;
    return body.isNotEmpty() && body.containsOnly ("0123456789");
}

/** "F#", "f#", "Gb", "bb": a note letter with an optional sharp or flat, as the key root's
    choice text ("A#" for "Bb"). */
std::optional<juce::String> keyFromText (const juce::String& text)
{
    // Spaces around the key are ignored, but the accidental is matched exactly: "bb" is B flat,
    // while "BB" is refused.
    const auto t = text.trim();
    if (t.isEmpty() || t.length() > 2)
        return std::nullopt;
    // The position in "CDEFGAB" is also the index into naturals, which holds the semitones of each
    // letter above C, so the two must keep the same order.
    const int letter = juce::String ("CDEFGAB").indexOfChar (juce::CharacterFunctions::toUpperCase (t[0]));
    if (letter < 0)
        return std::nullopt;
    static constexpr int naturals[] = { 0, 2, 4, 5, 7, 9, 11 };
    int pitchClass = naturals[letter];
    if (t.length() == 2)
    {
        if (t[1] == '#')
            ++pitchClass;
        else if (t[1] == 'b')
            --pitchClass;
        else
            return std::nullopt;
    }
    // Adding 12 before the modulo keeps the index in range at both ends: "Cb" gives -1 and wraps
    // to 11, "B#" gives 12 and wraps to 0. "Bb" is 11 - 1 = 10, the entry spelled "A#".
    return ParameterIds::Choices::noteNames()[(pitchClass + 12) % 12];
}

/** A choice's text by its name in any letter case, or by the start of the name or of one of its
    words when only one choice begins so ("harmonic" for "Harmonic Minor", "follow" for "MIDI Follow"). */
std::optional<juce::String> choiceFromText (const juce::StringArray& choices, const juce::String& text,
                                            const juce::String& what, juce::String& error)
{
    // The choice's full text is returned, not what was typed, so a shortened "harmonic" goes into
    // the settings as "Harmonic Minor". When nothing fits, findChoice is handed error to explain
    // why.
    if (const auto index = findChoice (choices, text, what, error))
        return choices[*index];
    return std::nullopt;
}
} // namespace

// Only the key and scale defaults are read from the processor. Everything else, such as the block
// default of 512 and the list of options, is literal text, so a change to optionRules has to be
// repeated here by hand. Each call constructs a whole processor.
juce::String RenderOptions::usage()
{
    // The defaults as the plug-in starts: the processor is their one source.
    VelquistAudioProcessor processor;
    const auto defaultKey = defaultValueText (processor, ParameterIds::rootNote);
    const auto defaultScale = defaultValueText (processor, ParameterIds::scaleType);
    // The two defaults are juce::Strings set between the literals; that is what makes each +
    // valid, as two bare literals cannot be added.
    return "usage: velquist-render INPUT OUTPUT.wav [options]\n"
           "       velquist-render INPUT... -o DIR [options]\n"
           "       velquist-render --demo DIR [options]\n"
           "\n"
           "Renders a WAV, AIFF, FLAC or Ogg file (mono or stereo) through Velquist and writes a\n"
           "stereo WAV at the input's sample rate, aligned with the input. Several inputs are\n"
           "rendered in parallel into DIR, each under its own name with .wav. The same input and\n"
           "settings always give the same bytes.\n"
           "\n"
           "  velquist-render take1.wav tuned.wav --key F# --scale \"Harmonic Minor\"\n"
           "  velquist-render verse.wav chorus.flac -o tuned --preset \"Hard Tune\" --key A --scale minor\n"
           "  velquist-render vocal.wav robot.wav --mode vocoder --midi chords.mid\n"
           "  velquist-render vocal.wav tuned.wav --pitch-csv pitch.csv --plot pitch.png\n"
           "\n"
           "Settings (applied in this order: --state, then --preset, then --key, --scale, --mode\n"
           "and --set as they come on the command line, so a later one wins):\n"
           "  --state FILE        start from a saved plug-in state or a user preset file\n"
           "                        --state ~/.config/QUILLMERE/Velquist/Presets/lead.xml\n"
           "  --preset NAME|N     a factory preset by name (any letter case) or index 0-9\n"
           "                        --preset \"big chorus\"   --preset 2\n"
           "  --list-presets      print the factory presets with their indices and stop:\n"
           "                        --list-presets\n"
           "  --key NOTE          key root, sharp or flat (default " +
           defaultKey +
           "): --key F#   --key Bb\n"
           "                      or auto: find the key (and the scale, unless --scale is\n"
           "                      given) in the take first, and say which it used: --key auto\n"
           "  --scale NAME        scale by name, or the start of a name or word when only one\n"
           "                      scale matches (default " +
           defaultScale +
           "):\n"
           "                        --scale \"Harmonic Minor\"   --scale dorian\n"
           "  --mode NAME         tune mode, \"Scale Lock\", \"MIDI Follow\" or \"MIDI Vocoder\", also\n"
           "                      lock, follow, vocoder: --mode follow\n"
           "  --set NAME=VALUE    any parameter, by its ID, its control's caption or its host name\n"
           "                      in any letter case: numbers in their units, choices by text, its\n"
           "                      start or index, switches on or off: --set retuneSpeed=0\n"
           "                      --set retune=0   --set gate=-50   --set character=tube\n"
           "                      --set lowLatency=off\n"
           "  --list-parameters   print every parameter's ID, caption, host name, default and\n"
           "                      range or choices, and stop: --list-parameters\n"
           "\n"
           "Input and output:\n"
           "  -o, --output FILE   the output file, instead of the second argument; with several\n"
           "                      inputs, or when FILE is an existing folder, the output folder:\n"
           "                        -o tuned.wav   -o renders\n"
           "  --midi FILE.mid     play a standard MIDI file's notes into the render at their times\n"
           "                      (through its tempo map) for MIDI Follow and MIDI Vocoder:\n"
           "                        --midi melody.mid --mode follow\n"
           "  --block N           host block size in samples (default 512): --block 128\n"
           "  --bits 24|32        24-bit integer or 32-bit float WAV (default 32): --bits 24\n"
           "  --keep-latency      keep the processing delay at the start of the output, as a host\n"
           "                      without delay compensation would play it: --keep-latency\n"
           "  --no-tail           stop at the input's length instead of letting the delay and\n"
           "                      reverb ring out: --no-tail\n"
           "  --save-state FILE   write the settings, after all other options, as a user preset\n"
           "                      file that the editor's LOAD reads (alone: write it and render\n"
           "                      nothing): --preset \"Radio Hook\" --save-state radio.xml\n"
           "  --demo DIR          write the built-in demo phrase, its render and its true notes\n"
           "                      into DIR: --demo demo-output\n"
           "\n"
           "Pitch data:\n"
           "  --report            print the voiced share and the distance from the scale of the\n"
           "                      input and the output (with --demo also from the true notes):\n"
           "                        --report\n"
           "  --pitch-csv FILE    write the processor's pitch estimates as CSV, a header row, then\n"
           "                      one row per estimate (every 128 samples, 256 above 60 kHz, 512\n"
           "                      above 120 kHz):\n"
           "                        time_s          seconds into the input where the pitch was sung\n"
           "                                        (within a few ms); the tuned output, aligned\n"
           "                                        with the input, moves to the corrected pitch\n"
           "                                        about 15 ms later\n"
           "                        detected_midi   the sung pitch as a MIDI note (69 = A4 = 440 Hz)\n"
           "                        corrected_midi  the pitch the voice is moved to\n"
           "                        note            the target note number (60 = C4)\n"
           "                        voiced          1 when a pitch was found, else 0 (the three\n"
           "                                        pitch columns are then empty)\n"
           "                        harmony1_midi, harmony2_midi, harmony3_midi\n"
           "                                        the harmony voices, empty when unused\n"
           "                        --pitch-csv take1-pitch.csv\n"
           "  --plot FILE.png     draw the sung pitch, the corrected pitch, the harmony and any\n"
           "                      --midi notes over time on the lanes of the scale, in the\n"
           "                      editor's colours:\n"
           "                        --plot take1-pitch.png\n"
           "                      With several inputs, --pitch-csv and --plot name folders and each\n"
           "                      input gets its own NAME.csv or NAME.png there: --plot plots\n"
           "\n"
           "  --detect-key        print the key and scale the take is sung in: the three likeliest\n"
           "                      with a confidence each, the sung notes as a bar per pitch\n"
           "                      class, and what decided between keys that share their notes;\n"
           "                      without -o every file named is a take to analyse and nothing\n"
           "                      is rendered (several: one ranking each and a summary table);\n"
           "                      with -o it renders too: --detect-key\n"
           "  --midi-out FILE.mid write the sung melody as a standard MIDI file: one note per sung\n"
           "                      note, its pitch the note's median, its velocity from its level,\n"
           "                      its times those of the input; any tune mode, so a guide take's\n"
           "                      melody can drive --mode follow of another take. With several\n"
           "                      inputs it names a folder (the output folder puts each NAME.mid\n"
           "                      next to its render): --midi-out melody.mid\n"
           "\n"
           "Running:\n"
           "  --jobs N            render at most N files at once (default: one per core): --jobs 2\n"
           "  --progress MODE     auto, live (one line per file, redrawn in place) or lines (one\n"
           "                      line per finished file, for logs); auto is live when the\n"
           "                      progress goes to a terminal (not a file or a pipe) and there\n"
           "                      are at most 40 files: --progress lines\n"
           "  -q, --quiet         no progress output; errors are still printed: -q\n"
           "  -h, --help          this text: --help\n";
}

namespace
{
/** Stores an option's value; false with a one-line reason in error. */
using ApplyOption = bool (*) (RenderOptions& options, const juce::String& arg, const juce::String& value,
                              juce::String& error);

/** One option: a switch (sets a flag), a file (takes a path, relative to the working folder) or
    any other value (read by its own function). */
struct OptionRule
{
    // The long form, dashes included, compared exactly and with letter case by findRule().
    const char* name;
    // Null when the option has only its long form; findRule() tests for that before comparing.
    const char* shortName = nullptr;
    // Non-null marks the rule as a switch. applyRule() looks at flag, then file, then apply, and
    // uses the first that is set, so a rule should set just one of them.
    bool RenderOptions::*flag = nullptr;
    // What the switch stores. It is false for --no-tail, which clears includeTail rather than
    // setting a flag of its own.
    bool flagValue = true;
    // The member that receives the path; giving the option again replaces the earlier path.
    juce::File RenderOptions::*file = nullptr;
    // Without this check an empty path would resolve to the working folder itself and count as a
    // given option.
    bool fileMustBeNamed = false; ///< a blank value is refused
    // Called without a null check when flag and file are both null, so a rule with neither must
    // have it. It is a plain function pointer, so a lambda used here cannot capture anything.
    ApplyOption apply = nullptr;

    // Tells parse() whether to consume the following argument too; only switches leave it alone.
    bool takesValue() const { return flag == nullptr; }
};

// This and the two helpers below fill OptionRule by position, so a field added to the struct or
// moved within it must be matched in all three.
OptionRule switchRule (const char* name, const char* shortName, bool RenderOptions::*flag, bool value = true)
{
    return { name, shortName, flag, value, nullptr, false, nullptr };
}

// A file rule needs no function of its own: applyRule() resolves the path and stores it through
// the member pointer.
OptionRule fileRule (const char* name, const char* shortName, juce::File RenderOptions::*file,
                     bool mustBeNamed)
{
    return { name, shortName, nullptr, true, file, mustBeNamed, nullptr };
}

// For values that need checking or converting. The function must set error whenever it returns
// false, because parse() passes that text on as the reason.
OptionRule valueRule (const char* name, ApplyOption apply)
{
    return { name, nullptr, nullptr, true, nullptr, false, apply };
}

// A value of spaces alone counts as missing, so --preset " " is refused just like --preset "".
bool isGiven (const juce::String& arg, const juce::String& value, juce::String& error)
{
    if (value.trim().isNotEmpty())
        return true;
    error = arg + " needs a value";
    return false;
}

/** A whole number from 1 to most, or false with the reason. */
bool wholeNumberIn (const juce::String& value, int most, int& result, const juce::String& reason,
                    juce::String& error)
{
    // The digit test comes first because getIntValue stops at the first other character and would
    // read "12x" as 12. Zero and negative numbers pass that test and are caught by the lower
    // bound.
    if (!isWholeNumber (value) || value.getIntValue() < 1 || value.getIntValue() > most)
    {
        // The limit is appended to the reason, so callers pass a text that ends in "from 1 to "
        // with its trailing space. The result is left untouched on failure.
        error = reason + juce::String (most);
        return false;
    }
    result = value.getIntValue();
    return true;
}

// Shared by --key, --scale and --mode, with arg deciding which list is searched and which
// parameter is set. Names are resolved here, so an unknown one fails during parsing.
bool applyChoice (RenderOptions& options, const juce::String& arg, const juce::String& value,
                  juce::String& error)
{
    if (arg == "--key")
    {
        // Assigned on each --key, not just raised, so the last one decides: "--key auto --key F#"
        // ends with autoKey false. For auto no root note is queued, as it is not known before the
        // take has been analysed.
        options.autoKey = value.trim().equalsIgnoreCase ("auto");
        if (options.autoKey)
            return true;
    }
    // Records that the scale was chosen by hand, so that --key auto can leave it alone and find
    // only the key. It is set before the name is checked, which does no harm because a bad name
    // ends the parse.
    if (arg == "--scale")
        options.scaleGiven = true;

    std::optional<juce::String> choice;
    if (arg == "--key")
    {
        // keyFromText() gives no reason of its own, so this branch writes the error; the other two
        // get theirs through choiceFromText().
        choice = keyFromText (value);
        if (!choice)
            error = "unknown key '" + value + "' (C, C#, D ... B, or a flat such as Bb)";
    }
    else if (arg == "--scale")
        choice = choiceFromText (ParameterIds::Choices::scales(), value, "scale", error);
    else
        choice = choiceFromText (ParameterIds::Choices::tuneModes(), value, "mode", error);
    if (!choice)
        return false;
    // Any arg other than --key and --scale falls through to the tune mode, here and in the search
    // above, so a fourth option sharing this function needs a case in both places.
    const auto* id = arg == "--key"     ? ParameterIds::rootNote
                     : arg == "--scale" ? ParameterIds::scaleType
                                        : ParameterIds::tuneMode;
    // Appended, never replaced: "--key A --key C" queues both, and applying them in order leaves
    // C. The same list takes the --set entries, which keeps their order relative to --key, --scale
    // and --mode.
    options.settings.emplace_back (id, *choice);
    return true;
}

using Progress = RenderOptions::Progress;

// The one place where an option's spelling is tied to what it stores. The order of the rows does
// not matter, since no two share a name; a new option needs a row here and its lines in usage().
const OptionRule optionRules[] = {
    switchRule ("--help", "-h", &RenderOptions::showHelp),
    switchRule ("--quiet", "-q", &RenderOptions::quiet),
    switchRule ("--keep-latency", nullptr, &RenderOptions::keepLatency),
    switchRule ("--no-tail", nullptr, &RenderOptions::includeTail, false),
    switchRule ("--report", nullptr, &RenderOptions::report),
    switchRule ("--list-presets", nullptr, &RenderOptions::listPresets),
    switchRule ("--list-parameters", nullptr, &RenderOptions::listParameters),
    switchRule ("--detect-key", nullptr, &RenderOptions::detectKey),
    fileRule ("--state", nullptr, &RenderOptions::stateFile, true),
    fileRule ("--output", "-o", &RenderOptions::output, false),
    fileRule ("--save-state", nullptr, &RenderOptions::saveStateFile, false),
    fileRule ("--demo", nullptr, &RenderOptions::demoDirectory, false),
    fileRule ("--midi", nullptr, &RenderOptions::midiFile, true),
    fileRule ("--pitch-csv", nullptr, &RenderOptions::pitchCsv, true),
    fileRule ("--plot", nullptr, &RenderOptions::plot, true),
    fileRule ("--midi-out", nullptr, &RenderOptions::midiOut, true),
    valueRule ("--preset",
               [] (RenderOptions& o, const juce::String& arg, const juce::String& value, juce::String& error)
               {
                   if (!isGiven (arg, value, error))
                       return false;
                   // Kept as text, whether name or index; whether such a preset exists is not
                   // checked while parsing. A second --preset replaces the first.
                   o.preset = value.trim();
                   return true;
               }),
    valueRule ("--block",
               [] (RenderOptions& o, const juce::String&, const juce::String& value, juce::String& error)
               {
                   // Only the general limit is applied here. The lower one for pitch data has to
                   // wait until all options are read, because --plot or --key auto may come after
                   // --block.
                   return wholeNumberIn (value, maxBlockSize, o.blockSize,
                                         "--block takes a whole number of samples from 1 to ", error);
               }),
    valueRule ("--bits",
               [] (RenderOptions& o, const juce::String&, const juce::String& value, juce::String& error)
               {
                   // Compared as text, so "24.0" or "+24" is refused and getIntValue below sees
                   // nothing but 24 or 32.
                   if (value != "24" && value != "32")
                   {
                       error = "--bits takes 24 or 32";
                       return false;
                   }
                   o.bitDepth = value.getIntValue();
                   return true;
               }),
    valueRule ("--set",
               [] (RenderOptions& o, const juce::String&, const juce::String& value, juce::String& error)
               {
                   // Split at the first "=", so the value may contain further ones, and spaces
                   // around either part are dropped: "gate = -50" becomes "gate" and "-50".
                   // Without an "=" the whole text would come back as the name, hence the
                   // containsChar test.
                   const auto name = value.upToFirstOccurrenceOf ("=", false, false).trim();
                   if (!value.containsChar ('=') || name.isEmpty())
                   {
                       error = "--set takes ID=VALUE, got '" + value + "'";
                       return false;
                   }
                   // The name and value are stored unchecked, and the value may be empty. Matching
                   // them to a parameter needs a processor and is left to the step that applies
                   // the settings.
                   o.settings.emplace_back (name, value.fromFirstOccurrenceOf ("=", false, false).trim());
                   return true;
               }),
    valueRule ("--key", applyChoice),
    valueRule ("--scale", applyChoice),
    valueRule ("--mode", applyChoice),
    valueRule (
        "--jobs", [] (RenderOptions& o, const juce::String&, const juce::String& value, juce::String& error)
        { return wholeNumberIn (value, maxJobs, o.jobs, "--jobs takes a whole number from 1 to ", error); }),
    valueRule ("--progress",
               [] (RenderOptions& o, const juce::String&, const juce::String& value, juce::String& error)
               {
                   // Matched exactly, in lower case. A mode added here also belongs in the error
                   // text below and in usage().
                   static const std::pair<const char*, Progress> modes[] = { { "auto", Progress::automatic },
                                                                             { "live", Progress::live },
                                                                             { "lines", Progress::lines } };
                   for (const auto& [text, mode] : modes)
                       if (value == text)
                       {
                           o.progress = mode;
                           return true;
                       }
                   error = "--progress takes auto, live or lines";
                   return false;
               }),
};

/** Applies a rule; false with a one-line reason in error. */
bool applyRule (const OptionRule& rule, RenderOptions& options, const juce::String& arg,
                const juce::String& value, juce::String& error)
{
    // The flag is tested first, in step with takesValue(): a rule counted as a switch there must
    // not reach the branches that read value.
    if (rule.flag != nullptr)
    {
        options.*rule.flag = rule.flagValue;
        return true;
    }
    if (rule.file != nullptr)
    {
        // The check runs before the member is written, so a refused blank leaves the earlier path
        // in place.
        if (rule.fileMustBeNamed && !isGiven (arg, value, error))
            return false;
        options.*rule.file = fileFromArgument (value);
        return true;
    }
    return rule.apply (options, arg, value, error);
}

// Only whole arguments match, so "--block=128" finds nothing and parse() reports it as unknown;
// the value has to be its own argument. Null is returned for plain paths too, and parse() tells
// the two apart. The pointer refers to the static table and stays valid.
const OptionRule* findRule (const juce::String& arg)
{
    for (const auto& rule : optionRules)
        if (arg == rule.name || (rule.shortName != nullptr && arg == rule.shortName))
            return &rule;
    return nullptr;
}
} // namespace

// Works in two passes: the loop stores options and collects paths, then the checks below look at
// the combination, so options and paths may come in any order. The first problem found ends the
// parse with error set and no result.
std::optional<RenderOptions> RenderOptions::parse (const juce::StringArray& arguments, juce::String& error)
{
    RenderOptions options;
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        // A reference to the array's element, so arg still names the option after ++i below has
        // moved on to its value.
        const auto& arg = arguments[i];
        if (const auto* rule = findRule (arg))
        {
            juce::String value;
            if (rule->takesValue())
            {
                if (i + 1 >= arguments.size())
                {
                    error = "option " + arg + " needs a value";
                    return std::nullopt;
                }
                // The next argument is taken whatever it looks like, so a value may begin with a
                // dash. The extra ++i keeps the loop from reading it again as an option or a path.
                value = arguments[++i];
            }
            if (!applyRule (*rule, options, arg, value, error))
                return std::nullopt;
        }
        else if (arg.startsWithChar ('-') && arg.length() > 1)
        {
            // A lone "-" does not get here and counts as a path. An input whose name begins with a
            // dash has to be written with its folder, as in "./-take.wav".
            error = "unknown option " + arg + " (see --help)";
            return std::nullopt;
        }
        else
            positional.add (arg);
    }

    // These need no input or output, so they return before the checks that ask for one. A bad
    // option anywhere on the line has already failed in the loop.
    if (options.showHelp || options.listPresets || options.listParameters)
        return options;

    // A path that differs from an empty juce::File means the option was given. Key detection
    // counts as well, because it too works from the pitch estimates.
    const bool collectsPitch = options.pitchCsv != juce::File() || options.plot != juce::File() ||
                               options.midiOut != juce::File() || options.detectKey || options.autoKey;
    if (collectsPitch && options.blockSize > maxBlockWithPitchFrames)
    {
        error = "--pitch-csv, --plot, --midi-out and key detection take a --block of at most " +
                juce::String (maxBlockWithPitchFrames) + " samples";
        return std::nullopt;
    }

    if (options.isDemo())
    {
        // The demo brings its own phrase, so a path here would be ignored; it is refused instead.
        if (positional.size() > 0)
        {
            error = "--demo takes no input file";
            return std::nullopt;
        }
        return options;
    }

    // With --save-state and no path there is nothing to render, so missing input is no error. With
    // a path, parsing goes on as for an ordinary render.
    if (positional.isEmpty() && options.savesState())
        return options;

    if (positional.isEmpty())
    {
        error = "no input file given (see --help)";
        return std::nullopt;
    }

    // -o DIR with an existing folder renders into it; the second argument is always a file.
    const bool outputFromOption = options.output != juce::File();
    // Without -o, --detect-key takes every file named for a take to analyse and renders nothing
    // (so that a second take is never mistaken for an output and replaced); so does --midi-out
    // with one input.
    const bool analysesOnly =
        options.detectKey || (options.midiOut != juce::File() && positional.size() == 1);
    // "a.wav b.wav --detect-key" therefore gives two inputs and leaves output empty. "a.wav b.wav
    // --midi-out m.mid" does not come here: with two paths the second is the output and the take
    // is rendered.
    if (!outputFromOption && analysesOnly)
    {
        for (const auto& path : positional)
            options.inputs.push_back (fileFromArgument (path));
        return options;
    }
    if (!outputFromOption)
    {
        if (positional.size() == 1)
        {
            error = "no output file given (see --help)";
            return std::nullopt;
        }
        // More than two paths are refused rather than taking the last as the output, which could
        // overwrite a recording meant as an input.
        if (positional.size() > 2)
        {
            error = "several inputs need -o DIR, the folder for the outputs";
            return std::nullopt;
        }
        options.output = fileFromArgument (positional[1]);
        // Takes the output out of the list, so that the loop below adds only the input.
        positional.remove (1);
    }

    for (const auto& path : positional)
        options.inputs.push_back (fileFromArgument (path));

    // A single input uses folder mode only if the -o folder already exists: "-o renders" without
    // such a folder writes a file named renders.
    if (options.inputs.size() > 1 || (outputFromOption && options.output.isDirectory()))
    {
        // The path moves from output to outputFolder, so after parsing only one of the two is set
        // and shows which mode applies.
        options.outputFolder = options.output;
        options.output = juce::File();
        // The extension is tested as well as the disk, so "a.wav b.wav -o c.wav" is refused even
        // when c.wav does not exist yet.
        if (options.outputFolder.existsAsFile() || options.outputFolder.hasFileExtension ("wav"))
        {
            error = "with several inputs -o names a folder, and " + options.outputFolder.getFullPathName() +
                    " is a file";
            return std::nullopt;
        }
        // Each path is tested against its own extension only: "--plot all.png" is refused, "--plot
        // plots" is taken as a folder. Options that were not given hold an empty File, which
        // passes both tests.
        const std::pair<const juce::File*, const char*> folders[] = { { &options.pitchCsv, "csv" },
                                                                      { &options.plot, "png" },
                                                                      { &options.midiOut, "mid" } };
        for (const auto& [folder, extension] : folders)
            if (folder->existsAsFile() || folder->hasFileExtension (extension))
            {
                error = "with several inputs --pitch-csv, --plot and --midi-out name folders, and " +
                        folder->getFullPathName() + " is a file";
                return std::nullopt;
            }
    }
    // Whether the inputs exist or can be read has not been checked at this point.
    return options;
}

} // namespace velquist
