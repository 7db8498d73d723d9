// libFuzzer target: any byte string as the processor's state blob (setStateInformation).

#include "StateFuzzHarness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    static velquist::fuzz::StateFuzzHarness harness;

    if (const auto failure = harness.run (data, size); failure.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", failure.toRawUTF8());
        std::abort();
    }
    return 0;
}
