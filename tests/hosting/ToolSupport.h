#pragma once

// What the stand-alone app tests' command-line tools share: their arguments and the failure
// line that the test scripts show.

#include <iostream>
#include <juce_core/juce_core.h>

namespace velquist::hosting
{

/** Prints "FAIL: message" on stderr and gives the exit status for it. */
inline int fail (const juce::String& message)
{
    std::cerr << "FAIL: " << message << std::endl;
    return 1;
}

/** The arguments after the program's name. */
inline juce::StringArray argumentsOf (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return args;
}

} // namespace velquist::hosting
