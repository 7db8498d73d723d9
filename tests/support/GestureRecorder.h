#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <set>
#include <utility>
#include <vector>

namespace velquist::test
{

/** Records the gestures and value changes that a host would see, in order: 'b' and 'e' for a
    gesture's begin and end, 'v' for a value inside a gesture, '!' for one outside any. */
struct GestureRecorder : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int index, float) override
    {
        events.push_back ({ index, inGesture.count (index) > 0 ? 'v' : '!' });
    }
    void parameterGestureChanged (int index, bool starting) override
    {
        if (starting)
            inGesture.insert (index);
        else
            inGesture.erase (index);
        events.push_back ({ index, starting ? 'b' : 'e' });
    }

    /** How many events of a kind the parameter with this index had. */
    int count (int index, char kind) const
    {
        int n = 0;
        for (const auto& [eventIndex, eventKind] : events)
            n += eventIndex == index && eventKind == kind ? 1 : 0;
        return n;
    }

    std::vector<std::pair<int, char>> events;
    std::set<int> inGesture;
};

} // namespace velquist::test
