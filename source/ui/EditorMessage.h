#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velquist
{

/** A message box drawn inside the editor rather than in a window of its own, so that it shows
    in every host and goes when the editor goes: a title, a message and buttons, each of which
    closes the box and then runs its action. Modal while shown; Return and Escape press the
    last button, which should be the one that changes nothing. Nothing blocks: the actions run
    when clicked.
    Message thread. */
class EditorMessage : public juce::Component
{
public:
    using Choice = std::pair<juce::String, std::function<void()>>;

    EditorMessage (const juce::String& title, const juce::String& message, std::vector<Choice> choices);
    ~EditorMessage() override;

    /** Shows the box centred in the parent, modal. */
    void show (juce::Component& parent);

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getMessage() const noexcept { return message; }

    /** The button with this text, null if there is none. */
    juce::TextButton* findButton (const juce::String& text) const;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    void choose (size_t index);

    juce::String title, message;
    std::vector<Choice> choices;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorMessage)
};

} // namespace velquist
