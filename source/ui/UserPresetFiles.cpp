#include "UserPresetFiles.h"

namespace velquist
{

namespace
{
const char* const presetFolderPath = "QUILLMERE/Velquist/Presets";
const char* const presetExtension = "xml";

// The parameter tree's own names for its per-parameter records.
const juce::Identifier parameterRecordType{ "PARAM" };
const juce::Identifier parameterIdProperty{ "id" };

/** Keeps only the records of parameters that the tree has. The tree would ignore the others but
    keep them, and every later save and state blob would carry them along. */
void dropForeignRecords (juce::ValueTree& loaded, juce::AudioProcessorValueTreeState& tree)
{
    for (int i = loaded.getNumChildren(); --i >= 0;)
    {
        const auto child = loaded.getChild (i);
        const bool isParameter =
            child.hasType (parameterRecordType) &&
            tree.getParameter (child.getProperty (parameterIdProperty).toString()) != nullptr;
        if (!isParameter)
            loaded.removeChild (i, nullptr);
    }
}

/** Adds the live record of every parameter that the file does not list. The tree would reset
    such a parameter to its default; a preset trimmed by hand or written by an older version
    should leave it as it is, as a restored plug-in state does. */
void keepUnlistedParameters (juce::ValueTree& loaded, const juce::ValueTree& live)
{
    for (const auto& record : live)
        if (!loaded.getChildWithProperty (parameterIdProperty, record.getProperty (parameterIdProperty))
                 .isValid())
            loaded.appendChild (record.createCopy(), nullptr);
}
} // namespace

juce::File userPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (presetFolderPath);
}

juce::File withPresetExtension (juce::File file)
{
    return file.hasFileExtension (presetExtension) ? file : file.withFileExtension (presetExtension);
}

bool saveUserPresetFile (juce::AudioProcessorValueTreeState& tree, const juce::File& file)
{
    const auto xml = tree.copyState().createXml();
    // writeTo goes through a temporary file beside the target, so a failed write never leaves a
    // half-written preset behind.
    return xml != nullptr && xml->writeTo (file);
}

bool loadUserPresetFile (juce::AudioProcessorValueTreeState& tree, const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return false;

    auto xml = juce::parseXML (file);
    const auto stateType = tree.state.getType().toString();
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (stateType))
        return false;

    // A root in other letter case is accepted, but the live tree must keep its exact type: the
    // A/B store compares it and every later save is named after it.
    xml->setTagName (stateType);
    auto loaded = juce::ValueTree::fromXml (*xml);
    if (!loaded.isValid())
        return false;

    dropForeignRecords (loaded, tree);
    keepUnlistedParameters (loaded, tree.copyState());
    tree.replaceState (loaded);
    return true;
}

} // namespace velquist
