// velquist-app-settings: reads and edits the plug-in state that the stand-alone app keeps in its
// settings file, for the stand-alone app's tests.

#include "ToolSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

namespace
{

constexpr const char* usage =
    "usage: velquist-app-settings get SETTINGS ID\n"
    "       velquist-app-settings set SETTINGS ID VALUE\n"
    "           read or change a parameter of the plug-in state in a stand-alone settings file\n"
    "       velquist-app-settings put SETTINGS PRESET.xml\n"
    "           store a user preset file as the plug-in state\n";

using velquist::hosting::fail;

// The files are opened by explicit path, so the options that would locate a settings file stay
// unset; the format decides how save() writes the file back.
juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

/** The stand-alone wrapper keeps the plug-in state as JUCE's base-64 text of the blob. */
std::unique_ptr<juce::XmlElement> readState (juce::PropertiesFile& settings)
{
    juce::MemoryBlock blob;
    // A missing key gives text that does not decode, and a block of zero bytes counts as no state
    // too; both end in null, as does a blob that getXmlFromBinary does not recognise.
    if (!blob.fromBase64Encoding (settings.getValue ("filterState")) || blob.isEmpty())
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

// Searches direct children only and returns the first match. The pointer belongs to the state
// tree, so it must not outlive it, and edits through it change that tree.
juce::XmlElement* findParameter (juce::XmlElement& state, const juce::String& id)
{
    for (auto* child : state.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

int stateGetOrSet (const juce::StringArray& args, bool set)
{
    // StringArray returns an empty string for an index out of range, so without this check a set
    // lacking VALUE would store 0.
    if (args.size() < (set ? 3 : 2))
        return fail (usage);
    juce::PropertiesFile settings (juce::File (args[0]), settingsOptions());
    auto state = readState (settings);
    if (state == nullptr || !state->hasTagName ("VelquistState"))
        return fail ("no Velquist state in " + args[0]);
    auto* parameter = findParameter (*state, args[1]);
    if (parameter == nullptr)
        return fail ("no parameter " + args[1] + " in the state");

    if (!set)
    {
        std::cout << parameter->getStringAttribute ("value") << std::endl;
        return 0;
    }

    // The value goes in as a plain number, with no range applied here.
    parameter->setAttribute ("value", args[2].getDoubleValue());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*state, blob);
    settings.setValue ("filterState", blob.toBase64Encoding());
    // setValue changes only memory. Saving explicitly, rather than leaving it to the destructor,
    // lets a failed write be reported.
    return settings.save() ? 0 : fail ("cannot write " + args[0]);
}

/** Stores a user preset file's parameter tree as the app's saved plug-in state. */
int statePut (const juce::StringArray& args)
{
    if (args.size() < 2)
        return fail (usage);
    // The preset is checked before the settings are opened, so a missing or malformed one leaves
    // them untouched.
    const auto preset = juce::parseXML (juce::File (args[1]));
    if (preset == nullptr || !preset->getTagName().equalsIgnoreCase ("VelquistState"))
        return fail ("no Velquist preset in " + args[1]);
    // Unlike set, this needs no earlier state: other stored keys are kept, and a file that does
    // not exist yet starts empty.
    juce::PropertiesFile settings (juce::File (args[0]), settingsOptions());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*preset, blob);
    settings.setValue ("filterState", blob.toBase64Encoding());
    return settings.save() ? 0 : fail ("cannot write " + args[0]);
}

} // namespace

int main (int argc, char* argv[])
{
    // Declared first so that JUCE's message system outlives each PropertiesFile, which uses timers
    // and change messages.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    auto args = velquist::hosting::argumentsOf (argc, argv);
    if (args.isEmpty())
        return fail (usage);
    const auto command = args[0];
    // With the command gone, SETTINGS is args[0] in both handlers; command is a copy, so it
    // survives the removal.
    args.remove (0);
    if (command == "get" || command == "set")
        return stateGetOrSet (args, command == "set");
    if (command == "put")
        return statePut (args);
    return fail (usage);
}
