#pragma once

#include "ui/LiveKeyDetector.h"

#include <array>
#include <functional>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace velquist
{

/** The key detection's panel: while listening it shows how much steady singing it has heard
    of what it needs; then it proposes the top key and scale with the alternatives, sets KEY
    and SCALE when the proposal is applied, and takes that back with one click. Shown over the
    pitch graph, hidden while idle. Message thread only. */
class KeyDetectPanel : public juce::Component
{
public:
    enum class View
    {
        hidden,
        listening,
        proposal,
        noEvidence,
        applied
    };

    static constexpr int panelWidth = 300;
    /** The tallest view's height: the proposal with its alternatives. */
    static constexpr int maximumHeight = 180;

    explicit KeyDetectPanel (juce::AudioProcessorValueTreeState& parameters);

    /** Shows the panel and listens from the next frame on. */
    void startListening();
    /** Hides the panel; listening stops and nothing is set. */
    void close();
    /** One tick's frames from the display feed, with the input level when they were drained. */
    void takeFrames (const PitchFrame* frames, int count, float inputLevelDb);

    /** Makes ranking entry index (0..2) the proposal. */
    void selectCandidate (int index);
    /** Sets KEY and SCALE to the proposal, each inside a gesture, remembering the ones before. */
    void applyProposal();
    /** Restores the KEY and SCALE from before the proposal was applied; back to the proposal. */
    void takeBack();

    View getView() const noexcept { return view; }
    /** The current view's height; the panel keeps its top edge and its width. */
    int getPreferredHeight() const noexcept;
    const LiveKeyDetector& getDetector() const noexcept { return detector; }
    int getSelectedCandidate() const noexcept { return selected; }
    /** The panel's large line and the line under it, as painted. */
    juce::String getHeadline() const;
    juce::String getDetail() const;

    /** Called whenever the view changes (the editor lights its DETECT button while shown). */
    std::function<void()> onViewChanged;
    /** The processor's current sample rate, which gives the time between frames. */
    std::function<double()> getSampleRate;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    friend struct EditorInspector;

    void setView (View newView);
    void updateCandidateButtons();
    void writeKey (int rootNote, int scaleIndex);
    juce::String keyName (int rootNote, int scaleIndex) const;
    const KeyCandidate& proposal() const noexcept;

    juce::AudioProcessorValueTreeState& parameters;
    LiveKeyDetector detector;
    View view = View::hidden;
    int selected = 0;
    int previousRoot = 0, previousScale = 0;

    juce::TextButton closeButton, finishButton, applyButton, againButton, takeBackButton;
    std::array<juce::TextButton, 3> candidateButtons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyDetectPanel)
};

} // namespace velquist
