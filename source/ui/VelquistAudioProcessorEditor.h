#pragma once

#include "ui/EditorMessage.h"
#include "ui/KeyDetectPanel.h"
#include "ui/LabeledKnob.h"
#include "ui/PitchGraphComponent.h"
#include "ui/ScaleKeyboardComponent.h"
#include "ui/VelquistLookAndFeel.h"
#include "ui/WineRepaintPump.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

namespace velquist
{

class VelquistAudioProcessor;

/** The plug-in's window: header, mode panel with the scale keyboard, pitch graph and meters,
    and the three control sections. Holds only a reference to the processor; all state that
    matters lives there. Message thread only. */
class VelquistAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int defaultWidth = 1120;
    static constexpr int defaultHeight = 680;
    static constexpr int minimumWidth = 980;
    static constexpr int minimumHeight = 620;
    static constexpr int maximumWidth = 1520;
    static constexpr int maximumHeight = 980;

    explicit VelquistAudioProcessorEditor (VelquistAudioProcessor&);
    ~VelquistAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The 16 ms refresh: pulls pitch frames, repaints the keyboard, merges the meter levels.
        Offline tools may call it themselves where no message loop runs. */
    void timerCallback() override;

private:
    friend struct EditorInspector; // the tests read the layout and meters and drive the controls

    /** Applies the factory preset before (-1) or after (+1) the processor's current program,
        wrapping around at either end, and shows it in the preset box. */
    void stepPreset (int direction);

    /** The factory preset whose settings are all live (the current program first), or -1. */
    int findLivePreset() const;

    /** Shows in the preset box the preset that is live, or no name when none is. */
    void updatePresetBox();

    /** The footer's line: the product with the build's version, the credit and the handle. */
    static juce::String getFooterText();

    /** Shows the processor's live A/B slot on the slot and copy buttons. */
    void updateAbButtons();

    /** Open the save or open dialog in the user preset folder; the chosen file is written or read
        when the dialog closes (saveUserPresetAs, loadUserPresetFrom). Cancelled dialogs end
        silently. */
    void saveUserPreset();
    void loadUserPreset();

    /** Writes the live parameters to the file with the preset extension, after asking when that
        file exists already. */
    void saveUserPresetAs (const juce::File& chosen);

    /** Loads the file into the parameters; a file that is not a Velquist preset changes nothing
        and is named in a message saying why. */
    void loadUserPresetFrom (const juce::File& file);

    /** Shows one message over the editor; a new one replaces the one before. */
    void showPresetMessage (const juce::String& title, const juce::String& message,
                            std::vector<EditorMessage::Choice> choices);

    void drawSection (juce::Graphics&, juce::Rectangle<int> area, const juce::String& title,
                      juce::Colour accent) const;
    void drawMeters (juce::Graphics&) const;
    void drawMeter (juce::Graphics&, juce::Rectangle<int> column, const juce::String& label, float level,
                    juce::Colour colour, bool growsFromTop) const;

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    VelquistAudioProcessor& processorRef;
    VelquistLookAndFeel lookAndFeel;
    // Tool tips show only where a tooltip window exists; hosts and the stand-alone shell share one.
    juce::SharedResourcePointer<juce::TooltipWindow> tooltipWindow;

    juce::HyperlinkButton linkButton;
    juce::ComboBox presetBox;
    juce::TextButton prevPresetButton, nextPresetButton, saveButton, loadButton, abSlotButton, abCopyButton,
        liveButton, bypassButton;
    std::unique_ptr<ButtonAttachment> liveAttachment, bypassAttachment;

    juce::ComboBox modeBox, keyBox, scaleBox;
    std::unique_ptr<ComboBoxAttachment> modeAttachment, keyAttachment, scaleAttachment;
    // Over the scale box's right end, in the label strip, so that nothing else moves.
    juce::TextButton detectButton;

    ScaleKeyboardComponent scaleKeyboard;
    PitchGraphComponent pitchGraph;
    // Over the pitch graph's older half, below its legend, while shown.
    KeyDetectPanel keyDetectPanel;

    LabeledKnob retuneKnob, amountKnob, humanizeKnob, formantKnob, transposeKnob, mixKnob;

    juce::ComboBox harmonyBox;
    std::unique_ptr<ComboBoxAttachment> harmonyAttachment;

    LabeledKnob harmonyLevelKnob, harmonyWidthKnob, gateKnob, deEssKnob, compressKnob, toneKnob, doublerKnob,
        delayKnob, reverbKnob;

    juce::ComboBox characterBox, delayDivBox;
    std::unique_ptr<ComboBoxAttachment> characterAttachment, delayDivAttachment;

    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<EditorMessage> presetMessage, finishedPresetMessage;

    juce::Rectangle<int> modePanelArea, meterArea, pitchSectionArea, harmonySectionArea, fxSectionArea;

    float meterInDb = -96.0f;
    float meterOutDb = -96.0f;
    float meterCompGrDb = 0.0f;
    float meterDeEssGrDb = 0.0f;

    // Runs only under Wine, where windows would otherwise stop repainting.
    juce::SharedResourcePointer<WineRepaintPump> wineRepaintPump;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelquistAudioProcessorEditor)
};

} // namespace velquist
