#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace velquist
{

/** The files one run reads and writes, checked so that nothing it writes replaces a file it
    reads or another file it writes. Two names are one file when they reach the same file on
    disk (hard links, symbolic links, other spellings of a path), or, for files not made yet,
    when their paths agree once links and dots are resolved, in any letter case where the
    platform ignores it. */
class FileClaims
{
public:
    explicit FileClaims (bool caseSensitive = juce::File::areFileNamesCaseSensitive());

    /** A file the run reads. description names it in messages, e.g. "the --state file x.xml";
        owner ties it to the outputs made from it (a batch job's input), or is empty. */
    void addInput (const juce::File& file, const juce::String& description, const juce::String& owner = {});

    /** A file the run writes. Returns an empty string, or a one-line reason when it is one of
        the inputs or an output added before. */
    juce::String addOutput (const juce::File& file, const juce::String& description,
                            const juce::String& owner = {});

    /** The path that stands for the file: absolute, links resolved as far as the path exists,
        in lower case when names ignore case. */
    static juce::String pathKey (const juce::File& file, bool caseSensitive);

    /** Whether two existing files are one file (same device and file number). */
    static bool isSameExistingFile (const juce::File& a, const juce::File& b);

private:
    struct Claim
    {
        juce::File file;
        juce::String key;
        juce::uint64 identifier = 0; ///< the file system's number of an existing file, else 0
        juce::String description, owner;
        bool isInput = false;
    };

    const Claim* findClash (const Claim& claim) const;

    bool caseSensitive;
    std::vector<Claim> claims;
};

} // namespace velquist
