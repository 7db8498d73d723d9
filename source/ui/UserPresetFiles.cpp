#include "UserPresetFiles.h"

#include "processor/RestoredState.h"

#include <cstring>
#include <limits>

namespace velquist
{

namespace
{
const char* const presetFolderPath = "QUILLMERE/Velquist/Presets";
const char* const presetExtension = "xml";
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

    // Read as text first (any byte order mark handled) and checked: JUCE's parser must not see
    // text that it cannot parse safely.
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes) || bytes.getSize() > (size_t) std::numeric_limits<int>::max())
        return false;
    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    const auto* utf8 = text.toRawUTF8();
    if (!isParsableXmlText (utf8, (int) std::strlen (utf8)))
        return false;
    auto xml = juce::parseXML (text);
    const auto stateType = tree.state.getType().toString();
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (stateType))
        return false;

    // A root in other letter case is accepted, but the live tree must keep its exact type: the
    // A/B store compares it and every later save is named after it.
    xml->setTagName (stateType);
    auto loaded = juce::ValueTree::fromXml (*xml);
    if (!loaded.isValid())
        return false;

    // Foreign and repeated records are dropped, and parameters that the file does not list keep
    // their values (the tree would reset them), as a restored plug-in state does.
    tree.replaceState (makeRestoredState (loaded, tree));
    return true;
}

} // namespace velquist
