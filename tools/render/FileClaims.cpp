/*
 * Keeps a list of the files a run reads and writes, and turns down an output that would land on
 * one already listed. Inputs are stored without a check, while an output is compared with the
 * claims made before it, so inputs have to be added first. Claims match by resolved path, which
 * also works for files not made yet, or by identity on disk. An output that is turned down is not
 * added to the list.
 */
#include "FileClaims.h"

#include <filesystem>

namespace velquist
{

namespace
{
std::filesystem::path toPath (const juce::File& file)
{
#if JUCE_WINDOWS
    return std::filesystem::path (file.getFullPathName().toWideCharPointer());
#else
    return std::filesystem::path (file.getFullPathName().toStdString());
#endif
}

juce::String fromPath (const std::filesystem::path& path)
{
#if JUCE_WINDOWS
    return juce::String (path.wstring().c_str());
#else
    return juce::String::fromUTF8 (path.string().c_str());
#endif
}
} // namespace

FileClaims::FileClaims (bool namesAreCaseSensitive)
    : caseSensitive (namesAreCaseSensitive)
{
}

juce::String FileClaims::pathKey (const juce::File& file, bool caseSensitive)
{
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical (toPath (file), error);
    // When the path cannot be resolved, the plain full path serves as the key, so every file still
    // has one.
    const auto text = error ? file.getFullPathName() : fromPath (canonical);
    return caseSensitive ? text : text.toLowerCase();
}

bool FileClaims::isSameExistingFile (const juce::File& a, const juce::File& b)
{
    std::error_code error;
    const bool same = std::filesystem::equivalent (toPath (a), toPath (b), error);
    // An error, such as neither path existing, counts as not the same.
    return !error && same;
}

const FileClaims::Claim* FileClaims::findClash (const Claim& claim) const
{
    for (const auto& other : claims)
    {
        if (other.key == claim.key)
            return &other;
        // Links and other names of one file: the file number picks the candidates, the full
        // identity (which includes the device) decides.
        if (claim.identifier != 0 && other.identifier == claim.identifier &&
            isSameExistingFile (claim.file, other.file))
            return &other;
    }
    return nullptr;
}

void FileClaims::addInput (const juce::File& file, const juce::String& description, const juce::String& owner)
{
    // An empty File stands for an option that was not given and claims nothing.
    if (file == juce::File())
        return;
    claims.push_back ({ file, pathKey (file, caseSensitive),
                        file.existsAsFile() ? file.getFileIdentifier() : 0, description, owner, true });
}

juce::String FileClaims::addOutput (const juce::File& file, const juce::String& description,
                                    const juce::String& owner)
{
    if (file == juce::File())
        return {};
    Claim claim{ file,
                 pathKey (file, caseSensitive),
                 file.existsAsFile() ? file.getFileIdentifier() : 0,
                 description,
                 owner,
                 false };
    if (const auto* clash = findClash (claim))
    {
        if (!clash->isInput)
            return clash->description + " and " + description + " would both be written to " +
                   file.getFullPathName();
        // The owner only chooses the wording here; the output is turned down either way.
        if (owner.isNotEmpty() && clash->owner == owner)
            return clash->file.getFullPathName() + " would be overwritten by its own render";
        return description + " " + file.getFullPathName() + " would overwrite " + clash->description;
    }
    claims.push_back (std::move (claim));
    return {};
}

} // namespace velquist
