#include "RenderOptions.h"

namespace velquist
{

namespace
{
constexpr int maxBlockSize = 65536;

juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool isWholeNumber (const juce::String& text)
{
    const auto body = text.startsWithChar ('-') || text.startsWithChar ('+') ? text.substring (1) : text;
    return body.isNotEmpty() && body.containsOnly ("0123456789");
}
} // namespace

juce::String RenderOptions::usage()
{
    return "usage: velquist-render INPUT OUTPUT.wav [options]\n"
           "       velquist-render --demo DIR [options]\n"
           "\n"
           "Renders a WAV, AIFF, FLAC or Ogg file (mono or stereo) through Velquist and writes a\n"
           "stereo WAV at the input's sample rate, aligned with the input.\n"
           "\n"
           "options:\n"
           "  -o, --output FILE   the output file (instead of the second argument)\n"
           "  --set ID=VALUE      set a parameter, e.g. --set scaleType=Major --set retuneSpeed=0\n"
           "                      (numbers in plain units, choices by text or index, switches on/off)\n"
           "  --state FILE        start from a saved plug-in state or a user preset file\n"
           "  --preset NAME|N     apply a factory preset (name in any case, or index 0-9)\n"
           "                      after --state and before --set\n"
           "  --list-presets      print the factory presets with their indices\n"
           "  --block N           host block size in samples (default 512)\n"
           "  --bits 24|32        24-bit integer or 32-bit float WAV (default 32)\n"
           "  --keep-latency      keep the processing latency at the start of the output\n"
           "  --no-tail           stop at the input's length instead of letting effects ring out\n"
           "  --save-state FILE   write the settings, after all other options, as a user preset\n"
           "                      file (alone: write it and render nothing)\n"
           "  --demo DIR          write the built-in demo phrase, its render and its true notes\n"
           "  --report            print the voiced share and the distance from the scale of the\n"
           "                      input and the output (with --demo also from the true notes)\n"
           "  -q, --quiet         no progress bar\n"
           "  -h, --help          this text\n";
}

std::optional<RenderOptions> RenderOptions::parse (const juce::StringArray& arguments, juce::String& error)
{
    RenderOptions options;
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& arg = arguments[i];
        auto nextValue = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= arguments.size())
            {
                error = "option " + arg + " needs a value";
                return std::nullopt;
            }
            return arguments[++i];
        };

        if (arg == "-h" || arg == "--help")
            options.showHelp = true;
        else if (arg == "-q" || arg == "--quiet")
            options.quiet = true;
        else if (arg == "--keep-latency")
            options.keepLatency = true;
        else if (arg == "--no-tail")
            options.includeTail = false;
        else if (arg == "--report")
            options.report = true;
        else if (arg == "--list-presets")
            options.listPresets = true;
        else if (arg == "--state" || arg == "--preset")
        {
            const auto value = nextValue();
            if (!value)
                return std::nullopt;
            if (value->trim().isEmpty())
            {
                error = arg + " needs a value";
                return std::nullopt;
            }
            if (arg == "--state")
                options.stateFile = fileFromArgument (*value);
            else
                options.preset = value->trim();
        }
        else if (arg == "-o" || arg == "--output")
        {
            const auto value = nextValue();
            if (!value)
                return std::nullopt;
            options.output = fileFromArgument (*value);
        }
        else if (arg == "--demo")
        {
            const auto value = nextValue();
            if (!value)
                return std::nullopt;
            options.demoDirectory = fileFromArgument (*value);
        }
        else if (arg == "--save-state")
        {
            const auto value = nextValue();
            if (!value)
                return std::nullopt;
            options.saveStateFile = fileFromArgument (*value);
        }
        else if (arg == "--block")
        {
            const auto value = nextValue();
            if (!value)
                return std::nullopt;
            if (!isWholeNumber (*value) || value->getIntValue() < 1 || value->getIntValue() > maxBlockSize)
            {
                error = "--block takes a whole number of samples from 1 to " + juce::String (maxBlockSize);
                return std::nullopt;
            }
            options.blockSize = value->getIntValue();
        }
        else if (arg == "--bits")
        {
            const auto value = nextValue();
            if (!value)
                return std::nullopt;
            if (*value != "24" && *value != "32")
            {
                error = "--bits takes 24 or 32";
                return std::nullopt;
            }
            options.bitDepth = value->getIntValue();
        }
        else if (arg == "--set")
        {
            const auto value = nextValue();
            if (!value)
                return std::nullopt;
            if (!value->containsChar ('=') ||
                value->upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
            {
                error = "--set takes ID=VALUE, got '" + *value + "'";
                return std::nullopt;
            }
            options.settings.emplace_back (value->upToFirstOccurrenceOf ("=", false, false).trim(),
                                           value->fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg.startsWithChar ('-') && arg.length() > 1)
        {
            error = "unknown option " + arg + " (see --help)";
            return std::nullopt;
        }
        else
            positional.add (arg);
    }

    if (options.showHelp || options.listPresets)
        return options;

    if (positional.size() > 0)
        options.input = fileFromArgument (positional[0]);
    if (positional.size() > 1)
    {
        if (options.output != juce::File())
        {
            error = "the output is given twice";
            return std::nullopt;
        }
        options.output = fileFromArgument (positional[1]);
    }
    if (positional.size() > 2)
    {
        error = "too many arguments: " + positional[2];
        return std::nullopt;
    }

    if (options.isDemo())
    {
        if (positional.size() > 0)
        {
            error = "--demo takes no input file";
            return std::nullopt;
        }
        return options;
    }

    if (options.onlySavesState())
        return options;

    if (options.input == juce::File())
    {
        error = "no input file given (see --help)";
        return std::nullopt;
    }
    if (options.output == juce::File())
    {
        error = "no output file given (see --help)";
        return std::nullopt;
    }
    return options;
}

} // namespace velquist
