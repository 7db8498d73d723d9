/*
 * Saves text and images so that a failed write leaves the old target in place. Both writers hand a
 * small encoding function to one shared routine, which checks the target, fills a temporary file
 * and then swaps it in. An error text passes straight back to the caller, and an empty string
 * means success.
 */
#include "OutputFiles.h"

#include <functional>

namespace velquist
{

juce::String checkWritable (const juce::File& file)
{
    if (!file.getParentDirectory().isDirectory())
        return "cannot write " + file.getFullPathName() + ": the folder does not exist";
    if (file.isDirectory())
        return "cannot write " + file.getFullPathName() + ": it is a folder";
    return {};
}

namespace
{
juce::String writeThroughTemporary (const juce::File& file,
                                    const std::function<bool (juce::OutputStream&)>& write)
{
    if (auto error = checkWritable (file); error.isNotEmpty())
        return error;

    // Its destructor deletes the temporary file, so the early returns below leave no partial file
    // behind.
    juce::TemporaryFile temporary (file);
    {
        // This scope ends before the swap so that the file is closed by then; an open file cannot
        // be replaced on some systems.
        juce::FileOutputStream stream (temporary.getFile());
        if (!stream.openedOk())
            return "cannot write " + file.getFullPathName() + ": " + stream.getStatus().getErrorMessage();
        if (!write (stream))
            return "cannot write " + file.getFullPathName() + ": the data could not be encoded";
        // Buffered bytes may reach the disk only here, so the status has to be read after the
        // flush.
        stream.flush();
        if (stream.getStatus().failed())
            return "cannot write " + file.getFullPathName() + ": the disk refused the data";
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot write " + file.getFullPathName() + ": it could not be replaced";
    return {};
}
} // namespace

juce::String writeTextFile (const juce::File& file, const juce::String& text)
{
    // The two false flags choose UTF-8 without a byte order mark; line breaks are written as a
    // bare line feed on every platform.
    return writeThroughTemporary (file, [&text] (juce::OutputStream& stream)
                                  { return stream.writeText (text, false, false, "\n"); });
}

juce::String writePngFile (const juce::File& file, const juce::Image& image)
{
    return writeThroughTemporary (file,
                                  [&image] (juce::OutputStream& stream)
                                  {
                                      juce::PNGImageFormat png;
                                      return png.writeImageToStream (image, stream);
                                  });
}

} // namespace velquist
