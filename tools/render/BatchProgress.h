#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace velquist
{

/** Progress of several renders on stderr: either one line per file, redrawn in place with
    terminal cursor codes, or one status line per finished file, for logs and pipes. Errors
    always get a line of their own. Any thread. */
class BatchProgress
{
public:
    enum class Style
    {
        quiet, ///< errors only
        live,
        lines
    };

    /** Files beyond this many would scroll a redrawn table off the screen. */
    static constexpr int maxLiveFiles = 40;

    BatchProgress (Style style, const juce::StringArray& fileNames);

    /** fraction 0 .. 1 of file index done. */
    void update (int index, double fraction);

    /** The file is written (error empty) or has failed. */
    void finish (int index, const juce::File& output, const juce::String& error);

    /** After the last file: the failed files' errors (when not printed yet) and a count. */
    void close();

    int getNumFailed() const;

    /** Whether the standard error stream is a terminal (not a file or a pipe), where cursor
        codes and redrawn bars belong. */
    static bool errorStreamIsTerminal();

private:
    void redraw (int index, const juce::String& text);
    juce::String paddedName (int index) const;

    Style style;
    juce::StringArray names;
    int nameWidth = 0;
    std::vector<int> lastPercent;
    std::vector<juce::String> errors;
    int finished = 0;
    int failed = 0;
    juce::CriticalSection lock;
};

} // namespace velquist
