// Prints the parameters of a Velquist state that a host saved, one "id=value" a line in the
// order of the state: a host's own view of them can differ from what the plug-in holds (Ardour
// 7's view of the LV2's parameters does), so the Ardour test reads the plug-in's own record.
// Usage: velquist-state-text FILE   (an LV2 state.ttl, whose StateString holds the state in
// JUCE's base-64 form)

#include <iostream>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
int failWith (const juce::String& message)
{
    std::cerr << "velquist-state-text: " << message << "\n";
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return failWith ("usage: velquist-state-text STATE.ttl");

    const auto text = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).loadFileAsString();
    const auto key = text.indexOf (":StateString>");
    const auto open = text.indexOfChar (key, '"');
    const auto close = text.indexOfChar (open + 1, '"');
    if (key < 0 || open < 0 || close < 0)
        return failWith ("no StateString in " + juce::String (argv[1]));

    juce::MemoryBlock block;
    if (!block.fromBase64Encoding (text.substring (open + 1, close)))
        return failWith ("the StateString does not decode");

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr)
        return failWith ("the state holds no XML");

    for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        std::cout << param->getStringAttribute ("id") << "=" << param->getStringAttribute ("value") << "\n";
    return 0;
}
