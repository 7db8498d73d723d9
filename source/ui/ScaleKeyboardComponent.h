#pragma once

#include <array>
#include <juce_gui_basics/juce_gui_basics.h>

namespace velquist
{

class VelquistAudioProcessor;

/** One octave of keys showing the active scale, the key root and the sung note. A click toggles
    a note and turns the shown scale, so edited, into the custom scale. Reads everything from
    the processor at every paint and keeps no copy of the scale. Message thread only. */
class ScaleKeyboardComponent : public juce::Component
{
public:
    explicit ScaleKeyboardComponent (VelquistAudioProcessor& processorToUse);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** The key of a pitch class (0 = C) as last painted, in local pixels; empty before the first paint. */
    juce::Rectangle<float> getKeyBounds (int pitchClass) const noexcept;

    /** The pitch class whose key contains the point (black keys first), or -1 for none. */
    int findKeyAt (juce::Point<float> position) const noexcept;

    /** While no audio comes (the device stopped), the last sung note must not stay lit: the
        editor clears this then. */
    void setSungNoteShown (bool shouldShow) noexcept { sungNoteShown = shouldShow; }

private:
    VelquistAudioProcessor& processor;
    std::array<juce::Rectangle<float>, 12> keyBounds{};
    bool sungNoteShown = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaleKeyboardComponent)
};

} // namespace velquist
