/*
 * Lets the user sing a phrase, ranks the keys that fit it and writes the chosen one to the root
 * note and scale parameters. Pitch frames go to the detector only while the panel listens; when it
 * finishes, or DONE is pressed, its result leads to the proposal or to the view that reports too
 * little evidence. Applying keeps the former values so that they can be taken back. Changes of
 * view go through setView, which brings buttons, height and layout into line and then tells the
 * owner.
 */
#include "KeyDetectPanel.h"

#include "dsp/ScaleQuantizer.h"
#include "processor/ParameterIds.h"
#include "ui/Palette.h"

#include <array>
#include <utility>

namespace velquist
{

namespace
{
namespace id = ParameterIds;

constexpr float corner = 8.0f;
constexpr int inset = 12;
constexpr int buttonHeight = 24;
constexpr int candidateRowHeight = 20;
constexpr int candidateRowGap = 2;
// Row i starts at 52 + 22 * i, so the first three start at 52, 74 and 96. The proposal's detail
// text begins at 120, under the third.
constexpr int candidatesTop = 52;

// The tree holds a choice as a float index, hence the rounding. Relaxed order is enough because
// the number is read on its own. An unknown parameter counts as index 0.
int roundedChoice (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId)
{
    if (auto* value = tree.getRawParameterValue (parameterId))
        return juce::roundToInt (value->load (std::memory_order_relaxed));
    return 0;
}

// Takes a share of 1, not of 100: 0.456 becomes "46 %".
juce::String percent (float share)
{
    return juce::String (juce::roundToInt (share * 100.0f)) + " %";
}
} // namespace

KeyDetectPanel::KeyDetectPanel (juce::AudioProcessorValueTreeState& tree)
    : parameters (tree)
{
    closeButton.setButtonText ("X");
    closeButton.setTooltip ("Close key detection");
    closeButton.onClick = [this] { close(); };

    finishButton.setButtonText ("DONE");
    finishButton.setTooltip ("Stop listening and rank the keys of what was sung");
    finishButton.onClick = [this]
    {
        // Ends the listening early; the result then picks the view by the same test as in
        // takeFrames.
        detector.finish();
        setView (detector.getResult().enoughEvidence ? View::proposal : View::noEvidence);
    };

    applyButton.setButtonText ("APPLY");
    applyButton.setTooltip ("Set KEY and SCALE to the proposal");
    applyButton.onClick = [this] { applyProposal(); };

    againButton.setButtonText ("LISTEN AGAIN");
    againButton.onClick = [this] { startListening(); };

    takeBackButton.setButtonText ("TAKE BACK");
    takeBackButton.onClick = [this] { takeBack(); };

    for (size_t i = 0; i < candidateButtons.size(); ++i)
    {
        auto& button = candidateButtons[i];
        // The buttons act as one group, but their toggle states follow the selected index, which
        // updateCandidateButtons applies after a click.
        button.setRadioGroupId (1, juce::dontSendNotification);
        button.setConnectedEdges (0);
        button.onClick = [this, i] { selectCandidate ((int) i); };
    }

    // Children start hidden; setView alone decides which of them a view shows.
    for (auto* child : { &closeButton, &finishButton, &applyButton, &againButton, &takeBackButton })
        addChildComponent (child);
    for (auto& button : candidateButtons)
        addChildComponent (button);

    setInterceptsMouseClicks (true, true);
}

void KeyDetectPanel::startListening()
{
    // A rate that is not known yet counts as the processor's fallback rate.
    detector.start (getSampleRate ? getSampleRate() : 0.0);
    setView (View::listening);
}

void KeyDetectPanel::close()
{
    // The detector stops before the view changes, since setView builds the candidate texts from
    // its result and calls the owner.
    detector.cancel();
    setView (View::hidden);
}

void KeyDetectPanel::takeFrames (const PitchFrame* frames, int count, float inputLevelDb)
{
    // Frames that arrive in another view are dropped, so they cannot alter a ranking that is being
    // shown or has been applied.
    if (view != View::listening)
        return;
    detector.takeFrames (frames, count, inputLevelDb);
    if (detector.getState() == LiveKeyDetector::State::finished)
        setView (detector.getResult().enoughEvidence ? View::proposal : View::noEvidence);
    else
        repaint();
}

void KeyDetectPanel::selectCandidate (int index)
{
    // An index without a button is ignored, which also keeps the lookup in proposal() within the
    // candidates on offer.
    if (view != View::proposal || index < 0 || index >= (int) candidateButtons.size())
        return;
    selected = index;
    updateCandidateButtons();
    repaint();
}

void KeyDetectPanel::applyProposal()
{
    if (view != View::proposal)
        return;
    // Read before writeKey overwrites them. The check of the view above keeps a second call from
    // storing the applied key as the previous one.
    previousRoot = roundedChoice (parameters, id::rootNote);
    previousScale = roundedChoice (parameters, id::scaleType);
    writeKey (proposal().rootNote, proposal().scaleIndex);
    setView (View::applied);
}

void KeyDetectPanel::takeBack()
{
    if (view != View::applied)
        return;
    writeKey (previousRoot, previousScale);
    // Coming from the applied view, setView keeps the selection, so the user returns to the
    // candidate that was applied.
    setView (View::proposal);
}

void KeyDetectPanel::writeKey (int rootNote, int scaleIndex)
{
    std::array<std::pair<juce::RangedAudioParameter*, int>, 2> written{
        { { parameters.getParameter (id::rootNote), rootNote },
          { parameters.getParameter (id::scaleType), scaleIndex } }
    };
    // One edit of both, so that a host recording automation in touch or latch mode takes it.
    for (auto& [parameter, value] : written)
        if (parameter != nullptr)
            parameter->beginChangeGesture();
    // The host expects values from 0 to 1, so the index is converted: in a choice of 12 entries,
    // index 9 becomes 9 / 11, about 0.82. Both gestures are open by now and close only after both
    // values are set.
    for (auto& [parameter, value] : written)
        if (parameter != nullptr)
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
    for (auto& [parameter, value] : written)
        if (parameter != nullptr)
            parameter->endChangeGesture();
}

const KeyCandidate& KeyDetectPanel::proposal() const noexcept
{
    // There is no range check here: the index is either the 0 set by setView or one that
    // selectCandidate has checked.
    return detector.getResult().ranking[(size_t) selected];
}

juce::String KeyDetectPanel::keyName (int rootNote, int scaleIndex) const
{
    // The scale index serves both this list of names and the scale parameter, so the two must keep
    // the same order.
    return noteName (rootNote) + " " + id::Choices::scales()[scaleIndex];
}

juce::String KeyDetectPanel::getHeadline() const
{
    switch (view)
    {
        case View::listening:
            return "LISTENING: SING A PHRASE";
        case View::proposal:
            return keyName (proposal().rootNote, proposal().scaleIndex) + "  " +
                   percent (proposal().confidence);
        case View::noEvidence:
            return "NOT ENOUGH EVIDENCE";
        case View::applied:
            return "SET TO " + keyName (proposal().rootNote, proposal().scaleIndex);
        case View::hidden:
            break;
    }
    return {};
}

juce::String KeyDetectPanel::getDetail() const
{
    const auto& result = detector.getResult();
    switch (view)
    {
        case View::listening:
            return juce::String (detector.getEvidenceSeconds(), 1) + " s of " +
                   juce::String (LiveKeyDetector::neededSeconds, 1) + " s steady singing";
        case View::proposal:
        {
            // Only what concerns the top result, in the detector's own words: why its relative
            // lost, or which mode fits as well.
            if (selected != 0)
                return {};
            const auto lines = juce::StringArray::fromLines (result.describe (id::Choices::scales()));
            // Searches by wording, so these phrases must match the text that describe() produces;
            // without a match the detail stays empty. The outer loop gives the first phrase
            // priority, even when a line with the second comes earlier.
            for (const char* fact : { " share their notes", " fits as well" })
                for (const auto& line : lines)
                    if (line.contains (fact))
                        return line;
            return {};
        }
        case View::noEvidence:
        {
            // The detector's reason without its leading "not enough evidence", which the headline says.
            auto reason = result.shortage.fromFirstOccurrenceOf (":", false, false).trim();
            // A shortage of "not enough evidence: too short" would show as "Too short". Without a
            // colon nothing is left after the cut, and the whole text is shown instead.
            return reason.isEmpty() ? result.shortage
                                    : reason.substring (0, 1).toUpperCase() + reason.substring (1);
        }
        case View::applied:
            return "KEY and SCALE were " + keyName (previousRoot, previousScale);
        case View::hidden:
            break;
    }
    return {};
}

// The heights fit the fixed positions in paint and resized. While listening, 116 - 8 - 24 puts the
// button row at 84, just where the line of seconds (68 + 16) ends. A hidden panel reports the
// proposal's height.
int KeyDetectPanel::getPreferredHeight() const noexcept
{
    switch (view)
    {
        case View::listening:
            return 116;
        case View::noEvidence:
            return 128;
        case View::applied:
            return 112;
        case View::proposal:
        case View::hidden:
            break;
    }
    return maximumHeight;
}

void KeyDetectPanel::setView (View newView)
{
    // A new ranking starts at its best candidate; only the way back from the applied view keeps
    // the user's pick. This has to be tested before the old view is overwritten.
    if (newView == View::proposal && view != View::applied)
        selected = 0;
    view = newView;

    setVisible (view != View::hidden);
    closeButton.setVisible (view != View::hidden);
    finishButton.setVisible (view == View::listening);
    applyButton.setVisible (view == View::proposal);
    againButton.setVisible (view == View::proposal || view == View::noEvidence);
    takeBackButton.setVisible (view == View::applied);
    for (auto& button : candidateButtons)
        button.setVisible (view == View::proposal);
    updateCandidateButtons();
    if (getHeight() != getPreferredHeight())
        setSize (getWidth(), getPreferredHeight());
    // Needed even when the height stays the same, because the place of LISTEN AGAIN depends on the
    // view.
    resized();
    repaint();

    // Called last, so that the owner finds the new view, height and layout already in place.
    if (onViewChanged)
        onViewChanged();
}

void KeyDetectPanel::updateCandidateButtons()
{
    // Runs on every change of view, not just for a proposal, so the ranking must always hold at
    // least as many entries as there are buttons.
    const auto& ranking = detector.getResult().ranking;
    for (size_t i = 0; i < candidateButtons.size(); ++i)
    {
        auto& button = candidateButtons[i];
        button.setButtonText (juce::String ((int) i + 1) + ".  " +
                              keyName (ranking[i].rootNote, ranking[i].scaleIndex) + "   " +
                              percent (ranking[i].confidence));
        // No notification: it would count as a click and lead back here through selectCandidate.
        button.setToggleState ((int) i == selected, juce::dontSendNotification);
    }
}

void KeyDetectPanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    closeButton.setBounds (w - inset - 20, 6, 20, 18);

    const int bottom = h - 8 - buttonHeight;
    finishButton.setBounds (w - inset - 70, bottom, 70, buttonHeight);
    applyButton.setBounds (w - inset - 80, bottom, 80, buttonHeight);
    // In a proposal APPLY takes the right-hand corner, so this button goes left; without evidence
    // it stands alone on the right.
    againButton.setBounds (view == View::noEvidence ? w - inset - 104 : inset, bottom, 104, buttonHeight);
    takeBackButton.setBounds (inset, bottom, 96, buttonHeight);

    for (size_t i = 0; i < candidateButtons.size(); ++i)
        candidateButtons[i].setBounds (inset,
                                       candidatesTop + (int) i * (candidateRowHeight + candidateRowGap),
                                       w - 2 * inset, candidateRowHeight);
}

void KeyDetectPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (Palette::panelRaised.withAlpha ((juce::uint8) 0xf4));
    g.fillRoundedRectangle (bounds, corner);
    g.setColour (Palette::cyan.withAlpha ((juce::uint8) 0x99));
    g.drawRoundedRectangle (bounds.reduced (0.5f), corner, 1.0f);

    const int w = getWidth();
    g.setColour (Palette::textDim);
    g.setFont (juce::Font (10.0f, juce::Font::bold));
    g.drawText ("KEY DETECTION", juce::Rectangle<int> (inset, 6, w - 2 * inset - 24, 18),
                juce::Justification::left, true);

    const auto headlineColour = view == View::noEvidence  ? Palette::amber
                                : view == View::listening ? Palette::textBright
                                                          : Palette::cyan;
    g.setColour (headlineColour);
    g.setFont (juce::Font (view == View::listening ? 13.0f : 15.0f, juce::Font::bold));
    g.drawText (getHeadline(), juce::Rectangle<int> (inset, 26, w - 2 * inset, 22), juce::Justification::left,
                true);

    g.setFont (juce::Font (10.5f, juce::Font::plain));
    g.setColour (Palette::textDim);
    switch (view)
    {
        case View::listening:
        {
            // The evidence as a bar towards what the key needs, with the seconds under it.
            const juce::Rectangle<float> track ((float) inset, 56.0f, (float) (w - 2 * inset), 8.0f);
            g.setColour (Palette::background);
            g.fillRoundedRectangle (track, 4.0f);
            // Limited to 1 so that the bar stays inside its track when more has been sung than is
            // needed.
            const auto share = (float) juce::jlimit (
                0.0, 1.0, detector.getEvidenceSeconds() / LiveKeyDetector::neededSeconds);
            if (share > 0.0f)
            {
                g.setColour (share >= 1.0f ? Palette::green : Palette::cyan);
                // At least 8 pixels wide, twice the corner radius, so that a small share still
                // shows as a round dot. On a track of 276 pixels, a share of 0.01 would give under
                // 3.
                g.fillRoundedRectangle (track.withWidth (juce::jmax (8.0f, track.getWidth() * share)), 4.0f);
            }
            g.setColour (Palette::textDim);
            g.drawText (getDetail(), juce::Rectangle<int> (inset, 68, w - 2 * inset, 16),
                        juce::Justification::left, true);
            // Stands in the button row, left of DONE. This is the time listened, whereas the bar
            // counts the evidence gathered.
            g.drawText ("Heard " + juce::String (detector.getListenedSeconds(), 1) + " s",
                        juce::Rectangle<int> (inset, getHeight() - 8 - buttonHeight, w / 2, buttonHeight),
                        juce::Justification::left, true);
            break;
        }
        case View::proposal:
            // Starts at 52 + 3 * 22 + 2 = 120 and is 26 high, which leaves room for the two lines
            // allowed. A change in the number of candidates must be carried over to the 3 here.
            g.drawFittedText (
                getDetail(),
                juce::Rectangle<int> (inset, candidatesTop + 3 * (candidateRowHeight + candidateRowGap) + 2,
                                      w - 2 * inset, 26),
                juce::Justification::topLeft, 2, 1.0f);
            break;
        case View::noEvidence:
        case View::applied:
            g.drawFittedText (getDetail(), juce::Rectangle<int> (inset, 52, w - 2 * inset, 40),
                              juce::Justification::topLeft, 3);
            break;
        case View::hidden:
            break;
    }
}

} // namespace velquist
