/*
 * Builds the plugin's editor window: it ties the controls to the parameter tree, lays them out,
 * paints the panels and meters, and handles factory presets, preset files and the two comparison
 * slots. A timer drives everything live: each tick pulls pitch frames through the graph, which
 * hands them on to key detection, then refreshes the keyboard, the preset name and the meter
 * levels. The layout code stores the panel areas that painting later draws, so the offsets in the
 * two must agree. Preset and slot displays are derived from the processor's state and not
 * remembered here, so changes from outside show up by themselves.
 */
#include "VelquistAudioProcessorEditor.h"

#include "processor/ParameterIds.h"
#include "processor/StateLoader.h"
#include "processor/VelquistAudioProcessor.h"
#include "ui/ControlCaptions.h"
#include "ui/Palette.h"
#include "ui/UserPresetFiles.h"

// The build gives the product's version; this stands in where it does not.
#ifndef JucePlugin_VersionString
#define JucePlugin_VersionString "0.0.0"
#endif

// The build sets the maker's contact page; this is its default.
#ifndef VELQUIST_CONTACT_URL
#define VELQUIST_CONTACT_URL "https://quillmere.example.com/contact"
#endif

namespace velquist
{

namespace
{
namespace id = ParameterIds;
using ControlCaptions::forParameter;

// The meter falls below are counted per tick, so another period changes their speed: 62.5 ticks a
// second at 1.2 dB make 75 dB a second.
constexpr int refreshPeriodMs = 16;

const juce::String contactHandle = "@quillmere";
const juce::String contactAddress = VELQUIST_CONTACT_URL;
const juce::String titleCredit = "Velquist team / QUILLMERE";
const juce::String noPresetText = "No preset";

// Header
constexpr int headerHeight = 54;
constexpr int headerSideInset = 12;
// Taken off above and below, it leaves the header controls 54 - 22 = 32 px of height.
constexpr int headerControlInset = 11;
constexpr int titleWidth = 138;
// Body
constexpr int footerHeight = 18;
constexpr int bodyInsetX = 12;
constexpr int bodyInsetY = 8;
// The row inside is 68 - 16 = 52 px high; the label strip takes 14 of it and leaves 38 for the
// boxes.
constexpr int modePanelHeight = 68;
constexpr int modeRowInsetX = 12;
constexpr int modeRowInsetY = 8;
constexpr int modeLabelHeight = 14;
constexpr int sectionsHeight = 226;
// DETECT sits in the label strip at the scale box's right end, clear of the box below it.
constexpr int detectButtonWidth = 54;
constexpr int detectButtonHeight = 15;
// The key detection panel: right of the graph's note labels, below its legend.
constexpr int keyPanelOffsetX = 50;
constexpr int keyPanelOffsetY = 32;
constexpr int rowGap = 10;
constexpr int meterPanelWidth = 104;
// Both shares are of the whole body width, and the effects section takes what remains: a body of
// 1000 px splits into 390, 170 and, after two gaps of 10, 420.
constexpr float pitchSectionShare = 0.39f;
constexpr float harmonySectionShare = 0.17f;
constexpr int sectionInsetX = 10;
constexpr int sectionInsetY = 8;
constexpr int sectionTitleHeight = 24;
constexpr float panelCorner = 10.0f;

// Meters: rises show at once, falls decay per 16 ms tick.
constexpr float levelFallDbPerTick = 1.2f;
// Gain reduction falls by a factor instead of a fixed step, so it nears zero without passing it;
// at 0.88 it halves in between five and six ticks.
constexpr float compressorFallFactor = 0.88f;
constexpr float deEsserFallFactor = 0.86f;
constexpr float meterFloorDb = -60.0f;
constexpr float deEsserFullScaleDb = 12.0f;
constexpr float compressorFullScaleDb = 18.0f;
constexpr float outputClipWarningDb = -0.8f;

// The first id is 1 because a JUCE combo box reserves 0 for no selection.
void addItems (juce::ComboBox& box, const juce::StringArray& items)
{
    // Ids follow the parameter's choice order, which the combo attachment relies on.
    box.addItemList (items, 1);
}

void fillAndOutlinePanel (juce::Graphics& g, juce::Rectangle<int> area)
{
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (area.toFloat(), panelCorner);
    g.setColour (Palette::outline);
    const auto frame = area.toFloat();
    // A stroke is centred on its path, so the half-pixel inset keeps the 1 px line inside the area
    // and on whole pixels.
    g.drawRoundedRectangle (frame.getX() + 0.5f, frame.getY() + 0.5f, frame.getWidth() - 1.0f,
                            frame.getHeight() - 1.0f, panelCorner, 1.0f);
}

/** Splits a row into equal columns, the last taking the remainder. */
template <size_t N>
void layOutColumns (juce::Rectangle<int> row, const std::array<juce::Component*, N>& components)
{
    // A row of 100 px in three columns gives 33, 33 and 34, so no strip is left over at the right.
    const int columnWidth = row.getWidth() / (int) N;
    for (size_t i = 0; i < N; ++i)
        components[i]->setBounds (i + 1 < N ? row.removeFromLeft (columnWidth) : row);
}
} // namespace

// The callbacks and attachments are set up before the size is set and the timer started, because
// both of those lead straight into code that uses the finished controls.
VelquistAudioProcessorEditor::VelquistAudioProcessorEditor (VelquistAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processorRef (p)
    // Given at construction: setURL would copy the address's empty post data through a null
    // pointer inside the framework.
    , linkButton (contactHandle, juce::URL (contactAddress))
    , scaleKeyboard (p)
    , pitchGraph (p)
    , keyDetectPanel (p.parameters)
    , retuneKnob (forParameter (id::retuneSpeed), p.parameters, id::retuneSpeed, Palette::cyan)
    , amountKnob (forParameter (id::amount), p.parameters, id::amount, Palette::cyan)
    , humanizeKnob (forParameter (id::humanize), p.parameters, id::humanize, Palette::violet)
    , formantKnob (forParameter (id::formant), p.parameters, id::formant, Palette::violet)
    , transposeKnob (forParameter (id::transpose), p.parameters, id::transpose, Palette::cyan)
    , mixKnob (forParameter (id::mix), p.parameters, id::mix, Palette::cyan)
    , harmonyLevelKnob (forParameter (id::harmonyLevel), p.parameters, id::harmonyLevel, Palette::violet)
    , harmonyWidthKnob (forParameter (id::harmonyWidth), p.parameters, id::harmonyWidth, Palette::violet)
    , gateKnob (forParameter (id::gateDb), p.parameters, id::gateDb, Palette::amber)
    , deEssKnob (forParameter (id::deEsser), p.parameters, id::deEsser, Palette::amber)
    , compressKnob (forParameter (id::compress), p.parameters, id::compress, Palette::amber)
    , toneKnob (forParameter (id::tone), p.parameters, id::tone, Palette::amber)
    , doublerKnob (forParameter (id::doubler), p.parameters, id::doubler, Palette::cyan)
    , delayKnob (forParameter (id::delay), p.parameters, id::delay, Palette::cyan)
    , reverbKnob (forParameter (id::reverb), p.parameters, id::reverb, Palette::cyan)
{
    auto& tree = processorRef.parameters;
    setLookAndFeel (&lookAndFeel);

    linkButton.setFont (juce::Font (11.5f, juce::Font::bold), false, juce::Justification::centredRight);
    linkButton.setColour (juce::HyperlinkButton::textColourId, Palette::cyan);
    linkButton.setTooltip (contactAddress);
    addAndMakeVisible (linkButton);

    const auto& presets = VelquistAudioProcessor::getFactoryPresets();
    // Ids are the preset's index plus one; the change handler and the box update convert back and
    // forth by the same rule.
    for (size_t i = 0; i < presets.size(); ++i)
        presetBox.addItem (presets[i].name, (int) i + 1);
    presetBox.setTextWhenNothingSelected (noPresetText);
    updatePresetBox();
    // The box names a preset only while its settings are live, so choosing the named one again
    // changes nothing; any other choice is a change and is applied.
    presetBox.onChange = [this]
    {
        // An empty selection has id 0, hence index -1, and applies nothing.
        if (const int index = presetBox.getSelectedId() - 1; index >= 0)
            processorRef.applyFactoryPreset (index);
        // The name is worked out again from the live values, so the box ends up showing what
        // really holds and not merely what was picked.
        updatePresetBox();
    };
    addAndMakeVisible (presetBox);

    prevPresetButton.setButtonText ("<");
    nextPresetButton.setButtonText (">");
    prevPresetButton.onClick = [this] { stepPreset (-1); };
    nextPresetButton.onClick = [this] { stepPreset (+1); };
    addAndMakeVisible (prevPresetButton);
    addAndMakeVisible (nextPresetButton);

    saveButton.setButtonText ("SAVE");
    loadButton.setButtonText ("LOAD");
    saveButton.onClick = [this] { saveUserPreset(); };
    loadButton.onClick = [this] { loadUserPreset(); };
    addAndMakeVisible (saveButton);
    addAndMakeVisible (loadButton);

    abSlotButton.setButtonText ("A");
    updateAbButtons();
    abSlotButton.onClick = [this]
    {
        // The label is read back after the switch, so it shows the slot that is live now.
        processorRef.switchAbSlot();
        updateAbButtons();
    };
    abCopyButton.onClick = [this] { processorRef.copyLiveStateToOtherAbSlot(); };
    addAndMakeVisible (abSlotButton);
    addAndMakeVisible (abCopyButton);

    liveButton.setButtonText (forParameter (id::lowLatency));
    liveButton.setClickingTogglesState (true);
    liveAttachment = std::make_unique<ButtonAttachment> (tree, id::lowLatency, liveButton);
    addAndMakeVisible (liveButton);

    bypassButton.setButtonText (forParameter (id::bypass));
    bypassButton.setClickingTogglesState (true);
    bypassButton.setColour (juce::TextButton::buttonOnColourId, Palette::red.withAlpha ((juce::uint8) 0x52));
    bypassButton.setColour (juce::TextButton::textColourOnId, Palette::red);
    bypassAttachment = std::make_unique<ButtonAttachment> (tree, id::bypass, bypassButton);
    addAndMakeVisible (bypassButton);

    // Items always go in before the attachment, so that its first update selects the current choice.
    addItems (modeBox, id::Choices::tuneModes());
    modeAttachment = std::make_unique<ComboBoxAttachment> (tree, id::tuneMode, modeBox);
    addAndMakeVisible (modeBox);

    addItems (keyBox, id::Choices::noteNames());
    keyAttachment = std::make_unique<ComboBoxAttachment> (tree, id::rootNote, keyBox);
    addAndMakeVisible (keyBox);

    // Shorter than the parameter's own texts, to fit the box.
    addItems (scaleBox, { "Chromatic", "Major", "Minor", "Harmonic Min", "Melodic Min", "Pentatonic Maj",
                          "Pentatonic Min", "Blues", "Dorian", "Mixolydian", "Phrygian", "Lydian",
                          "Phrygian Dom", "Custom" });
    // The attachment matches items to choices by position, so the fourteen short names above must
    // keep the count and the order of the parameter's own choices.
    scaleAttachment = std::make_unique<ComboBoxAttachment> (tree, id::scaleType, scaleBox);
    addAndMakeVisible (scaleBox);

    addAndMakeVisible (scaleKeyboard);
    addAndMakeVisible (pitchGraph);
    for (auto* knob : { &retuneKnob, &amountKnob, &humanizeKnob, &formantKnob, &transposeKnob, &mixKnob })
        addAndMakeVisible (knob);

    addItems (harmonyBox, id::Choices::harmonyModes());
    harmonyAttachment = std::make_unique<ComboBoxAttachment> (tree, id::harmonyMode, harmonyBox);
    addAndMakeVisible (harmonyBox);
    for (auto* knob : { &harmonyLevelKnob, &harmonyWidthKnob, &gateKnob, &deEssKnob, &compressKnob, &toneKnob,
                        &doublerKnob, &delayKnob, &reverbKnob })
        addAndMakeVisible (knob);

    addItems (characterBox, id::Choices::characters());
    characterAttachment = std::make_unique<ComboBoxAttachment> (tree, id::character, characterBox);
    addAndMakeVisible (characterBox);

    addItems (delayDivBox, id::Choices::delayDivisions());
    delayDivAttachment = std::make_unique<ComboBoxAttachment> (tree, id::delayDiv, delayDivBox);
    addAndMakeVisible (delayDivBox);

    // Added last, so that the panel lies over the graph.
    detectButton.setButtonText ("DETECT");
    detectButton.setComponentID ("detectButton"); // the screenshot tool presses it
    detectButton.setTooltip ("Listen to the next phrase and propose its key and scale");
    // The panel's view decides between opening and closing, not the button's toggle state. That
    // state is only set from the view callback below, so it also follows when the panel changes
    // its view by itself.
    detectButton.onClick = [this]
    {
        if (keyDetectPanel.getView() == KeyDetectPanel::View::hidden)
            keyDetectPanel.startListening();
        else
            keyDetectPanel.close();
    };
    // Handed over as a function so that the rate is read when the panel needs it; the host can
    // change it while the editor is open.
    keyDetectPanel.getSampleRate = [this] { return processorRef.getSampleRate(); };
    keyDetectPanel.onViewChanged = [this]
    {
        detectButton.setToggleState (keyDetectPanel.getView() != KeyDetectPanel::View::hidden,
                                     juce::dontSendNotification);
    };
    // The graph is the display feed's one consumer; the detector hears what it drains.
    pitchGraph.onFramesPulled = [this] (const PitchFrame* frames, int count)
    { keyDetectPanel.takeFrames (frames, count, processorRef.inputLevelDb.load (std::memory_order_relaxed)); };
    addAndMakeVisible (detectButton);
    // Added without being made visible, unlike the other children: the panel starts out hidden.
    addChildComponent (keyDetectPanel);

    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    // Setting the size runs the layout at once, so all children must exist by here and the panel
    // areas are known before the first tick or paint.
    setSize (defaultWidth, defaultHeight);
    startTimer (refreshPeriodMs);
}

VelquistAudioProcessorEditor::~VelquistAudioProcessorEditor()
{
    // The timer stops first, so that no tick reaches an editor being taken down. The message boxes
    // go next, and the look and feel is detached last, because JUCE requires that no component
    // still uses one when it is destroyed.
    stopTimer();
    presetMessage.reset();
    finishedPresetMessage.reset();
    setLookAndFeel (nullptr);
}

//==============================================================================
void VelquistAudioProcessorEditor::stepPreset (int direction)
{
    // From the processor's program, not the box: a host may have chosen another since.
    const int n = processorRef.getNumPrograms();
    // Read afresh at each step, so several quick clicks move on from the preset that the previous
    // click applied.
    const int current = processorRef.getCurrentProgram();
    if (n < 1)
        return;
    // The inner remainder can be negative in C++, so n is added before the second one. With five
    // presets, stepping back from 0 gives (5 - 1) % 5 = 4, which is id 5; stepping on from 4 gives
    // 0, which is id 1.
    const int newId = ((n + (current + direction) % n) % n) + 1;

    // Applied here rather than through the box, which notifies only when its selection changes.
    processorRef.applyFactoryPreset (newId - 1);
    // Refreshed here so that the name changes with the click instead of at the next tick.
    updatePresetBox();
}

// Returns the index of a factory preset whose values are all live now, or -1 when there is none.
// It compares values and does not trust the program number alone, which stays the same when a knob
// is turned afterwards.
int VelquistAudioProcessorEditor::findLivePreset() const
{
    const auto& presets = VelquistAudioProcessor::getFactoryPresets();
    const auto holds = [this] (const FactoryPreset& preset)
    {
        for (const auto& [parameter, value] : getPresetValues (preset, processorRef.params))
        {
            const auto& range = parameter->getNormalisableRange();
            // The parameter reports a value from 0 to 1, while presets are written in real units,
            // so the live value is converted before the two are compared.
            const auto live = range.convertFrom0to1 (parameter->getValue());
            // Far finer than any parameter's step, far coarser than the float round trip.
            const auto tolerance = 1.0e-4f * (range.end - range.start);
            // The preset's value is snapped first, since a stepped parameter cannot hold what lies
            // between its steps: 33.4 on a step of 1 has to be compared as 33. On a range of 0 to
            // 100 the tolerance is 0.01.
            if (std::abs (live - range.snapToLegalValue (value)) > tolerance)
                return false;
        }
        return true;
    };

    // The last applied preset first: presets could share their values.
    const int current = processorRef.getCurrentProgram();
    // The bounds are checked because the program number comes from the processor and is used as an
    // index into the list.
    if (current >= 0 && current < (int) presets.size() && holds (presets[(size_t) current]))
        return current;
    for (size_t i = 0; i < presets.size(); ++i)
        if (holds (presets[i]))
            return (int) i;
    // The caller adds one, so this becomes id 0, the empty selection that shows the no-preset
    // text.
    return -1;
}

void VelquistAudioProcessorEditor::updatePresetBox()
{
    // The box never names a preset whose settings are not live: a knob, SLOT, LOAD, a restored
    // state or a host's program change shows here at the next refresh.
    const int shownId = findLivePreset() + 1;
    // This runs on every tick, so the box is touched only when the name differs. The change is
    // silent because a notification would run the change handler and apply the preset over the
    // user's settings.
    if (presetBox.getSelectedId() != shownId)
        presetBox.setSelectedId (shownId, juce::dontSendNotification);
}

juce::String VelquistAudioProcessorEditor::getFooterText()
{
    return juce::String ("Velquist v") + JucePlugin_VersionString + "  |  made by the Velquist team  |  " +
           contactHandle;
}

void VelquistAudioProcessorEditor::updateAbButtons()
{
    // The slot button mirrors the processor's live slot; it never toggles itself.
    const bool slotB = processorRef.isAbSlotB();
    abSlotButton.setButtonText (slotB ? "SLOT B" : "SLOT A");
    abSlotButton.setToggleState (slotB, juce::dontSendNotification);
    // The text gives the direction of the copy, from the live slot to the other one, and so turns
    // round with each switch.
    abCopyButton.setButtonText (slotB ? "B->A" : "A->B");
}

//==============================================================================
void VelquistAudioProcessorEditor::saveUserPreset()
{
    const auto folder = userPresetFolder();
    folder.createDirectory(); // a folder that cannot be made still opens the dialog there

    // Save and load share this one member, so opening either dialog first drops the one before it.
    fileChooser.reset();
    fileChooser = std::make_unique<juce::FileChooser> ("Save Velquist Preset", folder, "*.xml", true);
    // The call returns at once and the answer comes later, which is why the chooser is kept in a
    // member: as a local it would be gone before the user had chosen.
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode |
                                  juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser)
                              {
                                  const auto chosen = chooser.getResult();
                                  // A cancelled dialog yields an empty file, which must not go on
                                  // to get an extension and be written.
                                  if (chosen == juce::File())
                                      return;
                                  saveUserPresetAs (chosen);
                              });
}

void VelquistAudioProcessorEditor::loadUserPreset()
{
    const auto folder = userPresetFolder();
    if (!folder.exists())
        folder.createDirectory();

    fileChooser.reset();
    fileChooser = std::make_unique<juce::FileChooser> ("Load Velquist Preset", folder, "*.xml", true);
    // Asynchronous like the save dialog, so nothing has been loaded yet when this method returns.
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode |
                                  juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser)
                              {
                                  // An empty result means that the user cancelled, and the current
                                  // settings stay.
                                  if (chooser.getResult() != juce::File())
                                      loadUserPresetFrom (chooser.getResult());
                              });
}

void VelquistAudioProcessorEditor::saveUserPresetAs (const juce::File& chosen)
{
    // The extension comes first, so that "Lead" and "Lead.xml" are asked about alike.
    const auto file = withPresetExtension (chosen);
    // The file is captured by value, because this may run long after the method has returned, when
    // the Replace button is pressed.
    const auto write = [this, file] { saveUserPresetFile (processorRef.parameters, file); };
    if (!file.exists())
    {
        write();
        return;
    }
    // Nothing is written until the user answers; Cancel carries no action and leaves the file as
    // it is.
    showPresetMessage ("Replace Preset?",
                       "\"" + file.getFileName() + "\" already exists. Replace it with the current settings?",
                       { { "Replace", write }, { "Cancel", nullptr } });
}

void VelquistAudioProcessorEditor::loadUserPresetFrom (const juce::File& file)
{
    // An empty text means that the preset was loaded. Otherwise the text is a reason set into the
    // middle of the sentence below, which adds the full stop. The preset box is not updated here,
    // as the next tick does that.
    const auto refusal = StateLoader (processorRef.parameters).loadPresetFile (file);
    if (refusal.isNotEmpty())
        showPresetMessage ("Not a Velquist Preset",
                           "\"" + file.getFileName() + "\" was not loaded: " + refusal + ".",
                           { { "OK", nullptr } });
}

void VelquistAudioProcessorEditor::showPresetMessage (const juce::String& title, const juce::String& message,
                                                      std::vector<EditorMessage::Choice> choices)
{
    // The box being replaced may be the one whose button runs this: it is kept one round more.
    finishedPresetMessage = std::move (presetMessage);
    // The old box disappears at once but is destroyed only by the next message or the destructor.
    // The assignment above therefore frees the box from two messages ago, never the one whose
    // handler may still be running.
    if (finishedPresetMessage != nullptr)
        finishedPresetMessage->setVisible (false);
    presetMessage = std::make_unique<EditorMessage> (title, message, std::move (choices));
    presetMessage->show (*this);
}

//==============================================================================
void VelquistAudioProcessorEditor::resized()
{
    // The message box is no part of the layout below, so it is centred again whenever the size
    // changes.
    if (presetMessage != nullptr)
        presetMessage->setCentrePosition (getLocalBounds().getCentre());
    // Each strip cut off shrinks the rectangle that the next cut works on, so the order of these
    // lines is the layout.
    auto area = getLocalBounds();

    auto header = area.removeFromTop (headerHeight).reduced (headerSideInset, headerControlInset);
    // Kept free for the painted title: it reaches to 12 + 138 = 150, and the title text drawn in
    // paint ends at 146.
    header.removeFromLeft (titleWidth);
    bypassButton.setBounds (header.removeFromRight (66));
    header.removeFromRight (6);
    liveButton.setBounds (header.removeFromRight (84));
    header.removeFromRight (8);
    linkButton.setBounds (header.removeFromRight (102));
    header.removeFromRight (10);

    // Of the 224 px, two buttons of 26 and two gaps of 3 leave 166 for the box.
    auto presetStrip = header.removeFromLeft (224);
    prevPresetButton.setBounds (presetStrip.removeFromLeft (26));
    presetStrip.removeFromLeft (3);
    nextPresetButton.setBounds (presetStrip.removeFromRight (26));
    presetStrip.removeFromRight (3);
    presetBox.setBounds (presetStrip);
    header.removeFromLeft (6);
    saveButton.setBounds (header.removeFromLeft (46));
    header.removeFromLeft (4);
    loadButton.setBounds (header.removeFromLeft (46));
    header.removeFromLeft (10);
    abSlotButton.setBounds (header.removeFromLeft (58));
    header.removeFromLeft (4);
    abCopyButton.setBounds (header.removeFromLeft (46));

    area.removeFromBottom (footerHeight);
    auto body = area.reduced (bodyInsetX, bodyInsetY);
    const int bodyWidth = body.getWidth();

    modePanelArea = body.removeFromTop (modePanelHeight);
    auto modeRow = modePanelArea.reduced (modeRowInsetX, modeRowInsetY);
    // Copied before the label strip is cut off, so that it keeps the full height of the row.
    const auto keyboardRow = modeRow;
    modeRow.removeFromTop (modeLabelHeight);
    modeBox.setBounds (modeRow.removeFromLeft (120));
    modeRow.removeFromLeft (8);
    keyBox.setBounds (modeRow.removeFromLeft (66));
    modeRow.removeFromLeft (10);
    scaleBox.setBounds (modeRow.removeFromLeft (142));
    // The button ends 20 px below the panel's top, and the boxes start at 8 + 14 = 22, so 2 px
    // stay between them.
    detectButton.setBounds (scaleBox.getRight() - detectButtonWidth, modePanelArea.getY() + 5,
                            detectButtonWidth, detectButtonHeight);
    modeRow.removeFromLeft (14);
    // The keyboard takes the full row height: it needs no label strip.
    scaleKeyboard.setBounds (modeRow.getX(), keyboardRow.getY(), modeRow.getWidth(), keyboardRow.getHeight());

    body.removeFromTop (rowGap);
    // The sections' fixed height is taken from the bottom first, so the graph and meters above
    // take up all the change when the window grows or shrinks.
    auto sections = body.removeFromBottom (sectionsHeight);
    body.removeFromBottom (rowGap);

    auto graphRow = body;
    meterArea = graphRow.removeFromRight (meterPanelWidth);
    graphRow.removeFromRight (rowGap);
    pitchGraph.setBounds (graphRow);
    // These are the editor's coordinates, laid over the graph. The width is cut down where the
    // graph is too narrow for the whole panel.
    keyDetectPanel.setBounds (graphRow.getX() + keyPanelOffsetX, graphRow.getY() + keyPanelOffsetY,
                              juce::jmin (KeyDetectPanel::panelWidth, graphRow.getWidth() - keyPanelOffsetX),
                              keyDetectPanel.getPreferredHeight());

    pitchSectionArea =
        sections.removeFromLeft (juce::jmin (bodyWidth, (int) ((float) bodyWidth * pitchSectionShare)));
    sections.removeFromLeft (rowGap);
    // Measured against the full body width and not the remainder, then limited to what is left.
    harmonySectionArea = sections.removeFromLeft (
        juce::jmin (sections.getWidth(), (int) ((float) bodyWidth * harmonySectionShare)));
    sections.removeFromLeft (rowGap);
    fxSectionArea = sections;

    {
        auto content = pitchSectionArea.reduced (sectionInsetX, sectionInsetY);
        content.removeFromTop (sectionTitleHeight);
        // Of the section's 226 px, insets and title leave 186, so each row of knobs gets 93.
        const auto upper = content.removeFromTop (content.getHeight() / 2);
        layOutColumns<3> (upper, { &retuneKnob, &amountKnob, &humanizeKnob });
        layOutColumns<3> (content, { &formantKnob, &transposeKnob, &mixKnob });
    }
    {
        auto content = harmonySectionArea.reduced (sectionInsetX, sectionInsetY);
        content.removeFromTop (sectionTitleHeight);
        harmonyBox.setBounds (content.removeFromTop (28));
        content.removeFromTop (10);
        harmonyLevelKnob.setBounds (content.removeFromLeft (content.getWidth() / 2));
        harmonyWidthKnob.setBounds (content);
    }
    {
        auto content = fxSectionArea.reduced (sectionInsetX, sectionInsetY);
        auto titleStrip = content.removeFromTop (sectionTitleHeight);
        // The two boxes share the strip with the painted title, taken from the right end so that
        // the title keeps the left.
        delayDivBox.setBounds (titleStrip.removeFromRight (66).withHeight (22));
        titleStrip.removeFromRight (6);
        characterBox.setBounds (titleStrip.removeFromRight (106).withHeight (22));
        const auto upper = content.removeFromTop (content.getHeight() / 2);
        layOutColumns<4> (upper, { &gateKnob, &deEssKnob, &compressKnob, &toneKnob });
        // Three knobs share the width that four have above, so the columns of the two rows do not
        // line up.
        layOutColumns<3> (content, { &doublerKnob, &delayKnob, &reverbKnob });
    }
}

//==============================================================================
void VelquistAudioProcessorEditor::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.setGradientFill (juce::ColourGradient (Palette::background.brighter (0.04f), 0.0f, 0.0f,
                                             Palette::background.darker (0.2f), 0.0f, (float) h, false));
    g.fillAll();

    g.setColour (Palette::panel);
    // This band and the title are drawn directly, while the header's buttons are child components
    // that JUCE paints over them afterwards.
    g.fillRect (0, 0, w, juce::jmin (h, headerHeight));
    g.setColour (Palette::outline);
    g.drawHorizontalLine (headerHeight - 1, 0.0f, (float) w);

    g.setColour (Palette::cyan);
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawText ("VELQUIST", juce::Rectangle<int> (16, 7, 130, 24), juce::Justification::left, true);
    g.setColour (Palette::textDim);
    g.setFont (juce::Font (9.5f, juce::Font::bold));
    g.drawText (titleCredit, juce::Rectangle<int> (17, 30, 128, 14), juce::Justification::left, true);

    fillAndOutlinePanel (g, modePanelArea);
    {
        // The labels stand 2 px inside the left edges of their boxes, which the layout puts at 12,
        // 140 and 216 from the panel's left. A change to the box widths or gaps there has to be
        // repeated in these offsets.
        const int px = modePanelArea.getX();
        const int py = modePanelArea.getY();
        g.setColour (Palette::textDim);
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.drawText (forParameter (id::tuneMode), juce::Rectangle<int> (px + 14, py + 6, 80, 14),
                    juce::Justification::left, true);
        g.drawText (forParameter (id::rootNote), juce::Rectangle<int> (px + 142, py + 6, 60, 14),
                    juce::Justification::left, true);
        g.drawText (forParameter (id::scaleType), juce::Rectangle<int> (px + 218, py + 6, 100, 14),
                    juce::Justification::left, true);
    }

    drawSection (g, pitchSectionArea, "PITCH & FORMANT", Palette::cyan);
    drawSection (g, harmonySectionArea, "HARMONIZER", Palette::violet);
    drawSection (g, fxSectionArea, "STUDIO VOCAL FX", Palette::amber);

    g.setColour (Palette::textDim.withAlpha ((juce::uint8) 0xbf));
    g.setFont (juce::Font (10.0f, juce::Font::plain));
    g.drawText (getFooterText(), juce::Rectangle<int> (14, h - footerHeight, w - 28, 14),
                juce::Justification::centredRight, true);

    // The area is empty until a layout has found room for it, and the bars are not drawn then.
    if (!meterArea.isEmpty())
    {
        fillAndOutlinePanel (g, meterArea);
        drawMeters (g);
    }
}

void VelquistAudioProcessorEditor::drawSection (juce::Graphics& g, juce::Rectangle<int> area,
                                                const juce::String& title, juce::Colour accent) const
{
    fillAndOutlinePanel (g, area);

    const auto x = (float) area.getX();
    const auto y = (float) area.getY();
    g.setColour (accent.withAlpha ((juce::uint8) 0xbf));
    g.fillRoundedRectangle (x + 12.0f, y + 1.0f, 44.0f, 2.5f, 1.2f);

    g.setColour (Palette::textBright);
    g.setFont (juce::Font (11.5f, juce::Font::bold));
    g.drawText (title, juce::Rectangle<float> (x + 14.0f, y + 8.0f, (float) area.getWidth() - 28.0f, 18.0f),
                juce::Justification::left, true);
}

void VelquistAudioProcessorEditor::drawMeters (juce::Graphics& g) const
{
    const auto inner = meterArea.reduced (6, 10);
    // The panel's 104 px less the insets leave 92, or 23 for each of the four columns.
    const int barWidth = inner.getWidth() / 4;
    const auto column = [&] (int i)
    { return juce::Rectangle<int> (inner.getX() + barWidth * i, inner.getY(), barWidth, inner.getHeight()); };

    // The floor maps to 0 and 0 dB to 1, so -30 dB gives (-30 + 60) / 60 = 0.5.
    drawMeter (g, column (0), "IN", (meterInDb - meterFloorDb) / -meterFloorDb, Palette::cyan, false);
    // Reduction is a positive amount that pulls the level down, so its bar hangs from the top: 6
    // dB of the 12 dB scale fills half.
    drawMeter (g, column (1), "DS", meterDeEssGrDb / deEsserFullScaleDb, Palette::violet, true);
    drawMeter (g, column (2), "GR", meterCompGrDb / compressorFullScaleDb, Palette::amber, true);
    // The colour follows the displayed level with its slow fall, not the raw reading. A single 0
    // dB peak shows red for one tick, then falls to -1.2 dB and turns green.
    drawMeter (g, column (3), "OUT", (meterOutDb - meterFloorDb) / -meterFloorDb,
               meterOutDb > outputClipWarningDb ? Palette::red : Palette::green, false);
}

void VelquistAudioProcessorEditor::drawMeter (juce::Graphics& g, juce::Rectangle<int> column,
                                              const juce::String& label, float level, juce::Colour colour,
                                              bool growsFromTop) const
{
    const int cx = column.getX();
    const int cy = column.getY();
    const int b = column.getWidth();
    const int ch = column.getHeight();

    // The label takes its 16 px first, or the whole height if there is less, and the bar gets the
    // rest.
    const int lh = juce::jmin (16, ch);
    g.setColour (Palette::textDim);
    g.setFont (juce::Font (9.0f, juce::Font::bold));
    g.drawText (label, juce::Rectangle<int> (cx, cy + ch - lh, b, lh), juce::Justification::centred, true);

    // The lower limits of zero keep a very small column from giving a rectangle of negative size.
    const juce::Rectangle<float> track ((float) cx + 4.0f, (float) cy + 2.0f, (float) juce::jmax (b - 8, 0),
                                        (float) juce::jmax (ch - 4 - lh, 0));
    g.setColour (Palette::background);
    g.fillRoundedRectangle (track, 3.0f);

    // Levels do leave the scale: silence at -100 dB comes in as about -0.67 and must draw as an
    // empty bar, and a level above full scale must stay inside the track.
    const auto f = track.getHeight() * juce::jlimit (0.0f, 1.0f, level);
    if (f > 1.0f)
    {
        // A rising bar is placed by its top edge, so it starts its own height above the track's
        // bottom.
        const auto y = growsFromTop ? track.getY() : track.getBottom() - f;
        g.setColour (colour);
        g.fillRoundedRectangle (track.getX(), y, track.getWidth(), f, 3.0f);
    }
}

//==============================================================================
void VelquistAudioProcessorEditor::timerCallback()
{
    // Done before the idle test, so that the test comes after this tick's frames have been taken.
    pitchGraph.pullFrames();
    // Frames come at every estimate while audio runs; when none have come for a while the
    // device has stopped, and the last levels and note must not stay lit.
    const bool audioIdle = pitchGraph.isAudioIdle();
    scaleKeyboard.setSungNoteShown (!audioIdle);
    // Repainted on every tick because the keyboard reads the scale and the sung note only while it
    // paints.
    scaleKeyboard.repaint();
    updatePresetBox();

    constexpr float silenceDb = -100.0f;
    // An idle device leaves its last readings standing in the processor, so silence takes their
    // place. The bars then sink at the usual speed instead of vanishing: from 0 dB to the floor
    // takes 50 ticks, about 0.8 s.
    const auto in = audioIdle ? silenceDb : processorRef.inputLevelDb.load (std::memory_order_relaxed);
    const auto out = audioIdle ? silenceDb : processorRef.outputLevelDb.load (std::memory_order_relaxed);
    const auto comp = audioIdle ? 0.0f : processorRef.compressorReductionDb.load (std::memory_order_relaxed);
    const auto deEss = audioIdle ? 0.0f : processorRef.deEsserReductionDb.load (std::memory_order_relaxed);

    // A fall is one step whatever the reading is, so the stored level never gets more than 1.2 dB
    // below the incoming one and does not sink without end during silence.
    meterInDb = in > meterInDb ? in : meterInDb - levelFallDbPerTick;
    meterOutDb = out > meterOutDb ? out : meterOutDb - levelFallDbPerTick;
    // Falling by a factor needs no lower limit: a reduction of 10 dB goes to 8.8, then about 7.7,
    // and stays positive.
    meterCompGrDb = comp > meterCompGrDb ? comp : meterCompGrDb * compressorFallFactor;
    meterDeEssGrDb = deEss > meterDeEssGrDb ? deEss : meterDeEssGrDb * deEsserFallFactor;

    // Only the meters change here; the rest repaints on its own events.
    if (!meterArea.isEmpty())
        repaint (meterArea);
}

} // namespace velquist
