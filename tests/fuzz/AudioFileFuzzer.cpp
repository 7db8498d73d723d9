// libFuzzer target: any byte string as an input file of the renderer (WAV or AIFF headers).

#include "AudioFileFuzzHarness.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: the fuzzer exits from inside its loop, and JUCE's shutdown must not
    // race the destruction of other statics then.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto* harness = new velquist::fuzz::AudioFileFuzzHarness();
    juce::ignoreUnused (juce);

    if (const auto failure = harness->run (data, size); failure.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", failure.toRawUTF8());
        std::abort();
    }
    return 0;
}
