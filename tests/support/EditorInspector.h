/*
 * Gives tests a way into the plugin editor without going through its window: static functions take
 * an editor and hand out its parts, and the struct keeps no state of its own. Functions that
 * return rectangles or meter values give copies, fixed at the time of the call. Those that return
 * pointers, references or structs of references lead to the live controls, so they must not be
 * used after the editor is gone. A last group calls the editor's own handlers directly, so a test
 * need not wait for a timer or a file dialog. As with other JUCE interface code, calls belong on
 * the message thread.
 */
#pragma once

#include "processor/VelquistAudioProcessor.h"
#include "ui/LabeledKnob.h"
#include "ui/VelquistAudioProcessorEditor.h"

#include <vector>

namespace velquist
{

/** Reads the editor's children, panel rectangles and displayed meter values, and reaches the
    controls so that tests can drive them. */
struct EditorInspector
{
    using Editor = VelquistAudioProcessorEditor;

    // The name points to a string literal and the bounds are a copy, so an entry stays valid after
    // the editor is destroyed.
    struct Entry
    {
        const char* name;
        juce::Rectangle<int> bounds;
    };

    // A snapshot: call it again after a resize. Controls report their bounds relative to their
    // parent, while the names ending in Area are rectangles that the editor stores itself.
    static std::vector<Entry> layout (const Editor& e)
    {
        return {
            { "prevPresetButton", e.prevPresetButton.getBounds() },
            { "presetBox", e.presetBox.getBounds() },
            { "nextPresetButton", e.nextPresetButton.getBounds() },
            { "saveButton", e.saveButton.getBounds() },
            { "loadButton", e.loadButton.getBounds() },
            { "abSlotButton", e.abSlotButton.getBounds() },
            { "abCopyButton", e.abCopyButton.getBounds() },
            { "linkButton", e.linkButton.getBounds() },
            { "liveButton", e.liveButton.getBounds() },
            { "bypassButton", e.bypassButton.getBounds() },
            { "modePanelArea", e.modePanelArea },
            { "modeBox", e.modeBox.getBounds() },
            { "keyBox", e.keyBox.getBounds() },
            { "scaleBox", e.scaleBox.getBounds() },
            { "scaleKeyboard", e.scaleKeyboard.getBounds() },
            { "pitchGraph", e.pitchGraph.getBounds() },
            { "meterArea", e.meterArea },
            { "pitchSectionArea", e.pitchSectionArea },
            { "harmonySectionArea", e.harmonySectionArea },
            { "fxSectionArea", e.fxSectionArea },
            { "retuneKnob", e.retuneKnob.getBounds() },
            { "amountKnob", e.amountKnob.getBounds() },
            { "humanizeKnob", e.humanizeKnob.getBounds() },
            { "formantKnob", e.formantKnob.getBounds() },
            { "transposeKnob", e.transposeKnob.getBounds() },
            { "mixKnob", e.mixKnob.getBounds() },
            { "harmonyBox", e.harmonyBox.getBounds() },
            { "harmonyLevelKnob", e.harmonyLevelKnob.getBounds() },
            { "harmonyWidthKnob", e.harmonyWidthKnob.getBounds() },
            { "characterBox", e.characterBox.getBounds() },
            { "delayDivBox", e.delayDivBox.getBounds() },
            { "gateKnob", e.gateKnob.getBounds() },
            { "deEssKnob", e.deEssKnob.getBounds() },
            { "compressKnob", e.compressKnob.getBounds() },
            { "toneKnob", e.toneKnob.getBounds() },
            { "doublerKnob", e.doublerKnob.getBounds() },
            { "delayKnob", e.delayKnob.getBounds() },
            { "reverbKnob", e.reverbKnob.getBounds() },
        };
    }

    // The same ten controls, in the same order, as the first ten entries of layout(), but as
    // components, so a test can ask for more than their bounds.
    static std::vector<const juce::Component*> headerControls (const Editor& e)
    {
        return { &e.prevPresetButton, &e.presetBox,    &e.nextPresetButton, &e.saveButton, &e.loadButton,
                 &e.abSlotButton,     &e.abCopyButton, &e.linkButton,       &e.liveButton, &e.bypassButton };
    }

    static juce::Rectangle<int> pitchSection (const Editor& e) { return e.pitchSectionArea; }
    static juce::Rectangle<int> graph (const Editor& e) { return e.pitchGraph.getBounds(); }
    static juce::Rectangle<int> meters (const Editor& e) { return e.meterArea; }

    // Filled by position in meterValues(), so the order of these four floats has to match the list
    // there.
    struct Meters
    {
        float inDb, outDb, compGrDb, deEssGrDb;
    };
    // These are the values the editor itself holds for its meters, not a fresh reading from the
    // processor.
    static Meters meterValues (const Editor& e)
    {
        return { e.meterInDb, e.meterOutDb, e.meterCompGrDb, e.meterDeEssGrDb };
    }
    // All members are references, so the struct has to be filled completely when it is made and
    // cannot be assigned afterwards.
    struct Controls
    {
        juce::HyperlinkButton& link;
        juce::ComboBox& preset;
        // Eight members share one type, so swapping two of them here or in controls() would still
        // compile and make tests press the wrong button.
        juce::TextButton &prev, &next, &save, &load, &abSlot, &abCopy, &live, &bypass;
        juce::ComboBox &mode, &key, &scale, &harmony, &character, &delayDiv;
    };
    // The initialisers follow the declaration order in Controls: link and preset first, then the
    // eight text buttons, then the six boxes from mode to delayDiv.
    static Controls controls (Editor& e)
    {
        return { e.linkButton, e.presetBox,    e.prevPresetButton, e.nextPresetButton,
                 e.saveButton, e.loadButton,   e.abSlotButton,     e.abCopyButton,
                 e.liveButton, e.bypassButton, e.modeBox,          e.keyBox,
                 e.scaleBox,   e.harmonyBox,   e.characterBox,     e.delayDivBox };
    }

    // Pairs a knob with its member name, which is spelled as in layout(), so a test can match a
    // knob to its bounds by name.
    struct Knob
    {
        const char* name;
        LabeledKnob& knob;

        // Found by position: child 0 of the knob must be its label and child 1 its slider. The
        // casts are not checked, so a change to the order in which LabeledKnob adds its children
        // needs a change here too.
        juce::Label& caption() const { return *dynamic_cast<juce::Label*> (knob.getChildComponent (0)); }
        juce::Slider& slider() const { return *dynamic_cast<juce::Slider*> (knob.getChildComponent (1)); }
    };
    /** In construction order. */
    static std::vector<Knob> knobs (Editor& e)
    {
        // The combo boxes that sit between the knobs in childOrder() are left out.
        return { { "retuneKnob", e.retuneKnob },
                 { "amountKnob", e.amountKnob },
                 { "humanizeKnob", e.humanizeKnob },
                 { "formantKnob", e.formantKnob },
                 { "transposeKnob", e.transposeKnob },
                 { "mixKnob", e.mixKnob },
                 { "harmonyLevelKnob", e.harmonyLevelKnob },
                 { "harmonyWidthKnob", e.harmonyWidthKnob },
                 { "gateKnob", e.gateKnob },
                 { "deEssKnob", e.deEssKnob },
                 { "compressKnob", e.compressKnob },
                 { "toneKnob", e.toneKnob },
                 { "doublerKnob", e.doublerKnob },
                 { "delayKnob", e.delayKnob },
                 { "reverbKnob", e.reverbKnob } };
    }

    /** The children in the order in which the constructor adds them. */
    static std::vector<const juce::Component*> childOrder (const Editor& e)
    {
        // JUCE draws later children over earlier ones, so this order matters for painting as well.
        // It differs from layout(): linkButton comes first here but eighth there, and presetBox
        // comes before prevPresetButton.
        return { &e.linkButton, &e.presetBox,    &e.prevPresetButton, &e.nextPresetButton, &e.saveButton,
                 &e.loadButton, &e.abSlotButton, &e.abCopyButton,     &e.liveButton,       &e.bypassButton,
                 &e.modeBox,    &e.keyBox,       &e.scaleBox,         &e.scaleKeyboard,    &e.pitchGraph,
                 &e.retuneKnob, &e.amountKnob,   &e.humanizeKnob,     &e.formantKnob,      &e.transposeKnob,
                 &e.mixKnob,    &e.harmonyBox,   &e.harmonyLevelKnob, &e.harmonyWidthKnob, &e.gateKnob,
                 &e.deEssKnob,  &e.compressKnob, &e.toneKnob,         &e.doublerKnob,      &e.delayKnob,
                 &e.reverbKnob, &e.characterBox, &e.delayDivBox };
    }

    // Returned as non-const references, so tests can click and change these parts as well as read
    // them.
    static ScaleKeyboardComponent& keyboard (Editor& e) { return e.scaleKeyboard; }
    static juce::TextButton& detectButton (Editor& e) { return e.detectButton; }
    static KeyDetectPanel& keyDetectPanel (Editor& e) { return e.keyDetectPanel; }

    // Bound by position like Controls: five single buttons of one type, then the whole array of
    // three candidate buttons.
    struct KeyPanelButtons
    {
        juce::TextButton &close, &finish, &apply, &again, &takeBack;
        std::array<juce::TextButton, 3>& candidates;
    };
    // Takes the panel and not the editor; keyDetectPanel() supplies it for a panel that lives in
    // an editor.
    static KeyPanelButtons keyPanelButtons (KeyDetectPanel& p)
    {
        return { p.closeButton, p.finishButton,   p.applyButton,
                 p.againButton, p.takeBackButton, p.candidateButtons };
    }
    // The component itself, where graph() gives only its rectangle.
    static PitchGraphComponent& pitchGraph (Editor& e) { return e.pitchGraph; }
    // Needs no editor instance, since the text comes from a static function.
    static juce::String footerText() { return Editor::getFooterText(); }

    /** One refresh while a running device delivers pitch frames, as it does at every estimate;
        without them the editor takes the audio for stopped. */
    static void tickWithAudio (Editor& e)
    {
        // A default frame will do, because what counts is that one arrives. It is handed over
        // before the timer callback, so that the same refresh already finds it.
        const PitchFrame frame;
        e.pitchGraph.takeFrames (&frame, 1);
        e.timerCallback();
    }

    /** What the save and open dialogs do with the file chosen in them. */
    static void saveUserPresetAs (Editor& e, const juce::File& chosen) { e.saveUserPresetAs (chosen); }
    // The file is passed in directly and no dialog opens, so a test can also name a missing or
    // damaged file.
    static void loadUserPresetFrom (Editor& e, const juce::File& file) { e.loadUserPresetFrom (file); }
    /** The message shown over the editor, null or hidden when there is none. */
    static EditorMessage* presetMessage (Editor& e) { return e.presetMessage.get(); }
};

} // namespace velquist
