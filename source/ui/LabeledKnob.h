#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace velquist
{

/** A rotary knob with a caption above and an editable value box below, bound to one
    parameter of the tree. Paints nothing itself: the panel behind shows through. Message thread. */
class LabeledKnob : public juce::Component
{
public:
    /** An identifier the tree does not hold leaves the knob unbound but usable. */
    LabeledKnob (const juce::String& captionText, juce::AudioProcessorValueTreeState& tree,
                 const juce::String& parameterId, juce::Colour accent);
    ~LabeledKnob() override;

    void resized() override;

private:
    juce::Slider slider;
    juce::Label caption;
    // Declared last so that it goes first, before the slider it listens to.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledKnob)
};

} // namespace velquist
