/*
 * Draws a fixed-size message box over its parent and runs the action of the button pressed. The
 * constructor turns each choice into a button, show makes the box modal, and a click or key goes
 * through choose, which ends the modal state before the action starts. Buttons and choices share
 * their indices, so both must keep the same order.
 */
#include "EditorMessage.h"

#include "ui/Palette.h"

namespace velquist
{

namespace
{
constexpr int boxWidth = 420;
constexpr int boxHeight = 150;
constexpr int padding = 16;
constexpr int titleHeight = 24;
constexpr int buttonWidth = 96;
constexpr int buttonHeight = 30;
} // namespace

EditorMessage::EditorMessage (const juce::String& titleText, const juce::String& messageText,
                              std::vector<Choice> choicesToOffer)
    : title (titleText)
    , message (messageText)
    , choices (std::move (choicesToOffer))
{
    setTitle (title);
    setDescription (message); // read out by screen readers
    setWantsKeyboardFocus (true);
    for (size_t i = 0; i < choices.size(); ++i)
    {
        auto button = std::make_unique<juce::TextButton> (choices[i].first);
        button->onClick = [this, i] { choose (i); };
        addAndMakeVisible (*button);
        buttons.push_back (std::move (button));
    }
    // Comes after the buttons exist, since the change of size makes resized lay them out.
    setSize (boxWidth, boxHeight);
}

EditorMessage::~EditorMessage()
{
    // A box deleted while open has to leave the modal state. 0 means that no choice was made, as
    // choose passes index + 1.
    if (isCurrentlyModal (false))
        exitModalState (0);
}

void EditorMessage::show (juce::Component& parent)
{
    // Added hidden: enterModalState makes the box visible once it is centred and in front.
    parent.addChildComponent (*this);
    setCentrePosition (parent.getLocalBounds().getCentre());
    toFront (false);
    enterModalState (true);
}

juce::TextButton* EditorMessage::findButton (const juce::String& text) const
{
    for (const auto& button : buttons)
        if (button->getButtonText() == text)
            return button.get();
    return nullptr;
}

void EditorMessage::choose (size_t index)
{
    // The action may replace this box: nothing of it is touched after the action starts.
    auto action = choices[index].second;
    exitModalState ((int) index + 1);
    setVisible (false);
    if (action != nullptr)
        action();
}

void EditorMessage::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (Palette::panelRaised);
    g.fillRoundedRectangle (bounds, 8.0f);
    g.setColour (Palette::amber);
    g.drawRoundedRectangle (bounds, 8.0f, 1.0f);

    auto area = getLocalBounds().reduced (padding);
    g.setColour (Palette::textBright);
    g.setFont (juce::Font (16.0f, juce::Font::bold));
    g.drawText (title, area.removeFromTop (titleHeight), juce::Justification::centredLeft, true);
    // Leaves the message 150 - 32 - 24 - 38 = 56 pixels between title and buttons.
    area.removeFromBottom (buttonHeight + padding / 2);
    g.setColour (Palette::textDim);
    g.setFont (juce::Font (14.0f));
    g.drawFittedText (message, area, juce::Justification::topLeft, 4);
}

void EditorMessage::resized()
{
    auto row = getLocalBounds().reduced (padding).removeFromBottom (buttonHeight);
    // Goes backwards so that the last choice sits at the far right. Of the 388 pixels each button
    // takes 96 plus a gap of 8: three fit, a fourth would shrink to 76.
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it)
    {
        (*it)->setBounds (row.removeFromRight (buttonWidth));
        row.removeFromRight (padding / 2);
    }
}

bool EditorMessage::keyPressed (const juce::KeyPress& key)
{
    // Both keys press the last button, the one that changes nothing (Cancel, OK): replacing a
    // file takes a click.
    if (buttons.empty() || !(key == juce::KeyPress::returnKey || key == juce::KeyPress::escapeKey))
        return false;
    choose (choices.size() - 1);
    return true;
}

} // namespace velquist
