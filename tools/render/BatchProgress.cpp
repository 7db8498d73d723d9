/*
 * Shows how several renders are getting on, on standard error, as a table redrawn in place or as
 * plain lines. In live style the constructor prints one row per file and leaves the cursor just
 * below the table; each redraw climbs from there and comes back, so other output to the terminal
 * has to wait until close. Updates and finishes may come from several threads, and one lock guards
 * both the counters and the cursor movement. Live style holds error texts back for close, which
 * belongs after the last finish.
 */
#include "BatchProgress.h"

#include <cstdio>
#include <iostream>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
#include <unistd.h>
#elif JUCE_WINDOWS
#include <io.h>
#endif

namespace velquist
{

namespace
{
constexpr int barWidth = 24;
constexpr int longestShownName = 32;
constexpr int longestLiveLine = 100; // a wrapped line would break the cursor arithmetic
const char* const escape = "\x1b[";
} // namespace

BatchProgress::BatchProgress (Style styleToUse, const juce::StringArray& fileNames)
    : style (styleToUse)
    , names (fileNames)
    , lastPercent ((size_t) fileNames.size(), -1)
    , errors ((size_t) fileNames.size())
{
    for (const auto& name : names)
        nameWidth = juce::jmax (nameWidth, juce::jmin (longestShownName, name.length()));

    if (style == Style::live)
    {
        for (int i = 0; i < names.size(); ++i)
            std::cerr << "  " << paddedName (i) << "  queued\n";
        std::cerr << std::flush;
    }
}

juce::String BatchProgress::paddedName (int index) const
{
    // A name of 40 characters keeps its first 29 and gains three dots, which makes 32.
    auto name = names[index];
    if (name.length() > longestShownName)
        name = name.substring (0, longestShownName - 3) + "...";
    return name.paddedRight (' ', nameWidth);
}

void BatchProgress::redraw (int index, const juce::String& text)
{
    // The cursor rests one line below the last row, so with 5 files row 0 is 5 lines up and row 4
    // is 1 line up.
    const int up = names.size() - index;
    auto line = "  " + paddedName (index) + "  " + text;
    if (line.length() > longestLiveLine)
        line = line.substring (0, longestLiveLine - 3) + "...";
    std::cerr << escape << up << "A\r" << line << escape << "K" << escape << up << "B\r" << std::flush;
}

void BatchProgress::update (int index, double fraction)
{
    if (style != Style::live)
        return;
    const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
    const juce::ScopedLock scoped (lock);
    // lastPercent starts at -1, so 0 % is drawn once too.
    if (percent == lastPercent[(size_t) index])
        return;
    lastPercent[(size_t) index] = percent;
    // Integer division rounds down: 50 % fills 12 of the 24 cells and 99 % fills 23, so the bar is
    // full at 100 % only.
    const int filled = percent * barWidth / 100;
    redraw (index, "[" + juce::String::repeatedString ("#", filled) +
                       juce::String::repeatedString (" ", barWidth - filled) + "] " +
                       juce::String (percent).paddedLeft (' ', 3) + " %");
}

void BatchProgress::finish (int index, const juce::File& output, const juce::String& error)
{
    const juce::ScopedLock scoped (lock);
    ++finished;
    const bool ok = error.isEmpty();
    if (!ok)
    {
        ++failed;
        errors[(size_t) index] = error;
    }

    if (style == Style::live)
    {
        redraw (index, ok ? "done: " + output.getFileName() : "failed (see below)");
        return;
    }
    if (!ok)
        std::cerr << "velquist-render: error: " << names[index] << ": " << error << std::endl;
    else if (style == Style::lines)
        std::cerr << "[" << finished << "/" << names.size() << "] " << names[index] << " -> "
                  << output.getFullPathName() << std::endl;
}

void BatchProgress::close()
{
    const juce::ScopedLock scoped (lock);
    if (style == Style::live)
        for (int i = 0; i < names.size(); ++i)
            if (errors[(size_t) i].isNotEmpty())
                std::cerr << "velquist-render: error: " << names[i] << ": " << errors[(size_t) i] << "\n";
    if (failed > 0)
        std::cerr << "velquist-render: error: " << failed << " of " << names.size() << " files failed\n";
    std::cerr << std::flush;
}

bool BatchProgress::errorStreamIsTerminal()
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    return isatty (STDERR_FILENO) != 0;
#elif JUCE_WINDOWS
    return _isatty (_fileno (stderr)) != 0;
#else
    return false;
#endif
}

int BatchProgress::getNumFailed() const
{
    const juce::ScopedLock scoped (lock);
    return failed;
}

} // namespace velquist
