/*
 * Feeds synthetic singing through a real processor and its open editor, then checks what the key
 * panel shows and which parameters it writes. Audio goes in through sing(), which runs one block
 * and then one editor refresh, so the panel moves on only as a test pushes time forward. A take
 * starts with DETECT's handler, can end at a pause, at the DONE button or at the time limit, and
 * leads to a proposal or to a report of missing evidence. Each test gets a new fixture, but the
 * cases looped inside one test share it, so the panel must be closed between them.
 */
#include "processor/ParameterIds.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/EditorInspector.h"
#include "support/GestureRecorder.h"
#include "support/SungMelodies.h"
#include "ui/VelquistAudioProcessorEditor.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <utility>

namespace velquist
{
namespace
{
namespace id = ParameterIds;
using Editor = VelquistAudioProcessorEditor;
using Inspector = EditorInspector;
using View = KeyDetectPanel::View;

constexpr double sampleRate = 48000.0;
constexpr int samplesPerTick = 768; // one 16 ms refresh per block, as a live session delivers them
// Indices into the scale choices, where 0 is Chromatic. The same number serves as the parameter's
// value and as the scaleIndex of a detection result.
constexpr int major = 1;
constexpr int minor = 2;

/** A processor with its editor open, sung to block by block with the editor's refresh after
    each block, as a running device and the editor's timer would. */
class KeyDetection : public testing::Test
{
protected:
    // The members are built before this body runs, so the editor is opened on a processor that is
    // prepared only afterwards.
    KeyDetection()
    {
        processor.setRateAndBufferSizeDetails (sampleRate, samplesPerTick);
        processor.prepareToPlay (sampleRate, samplesPerTick);
    }

    /** Sings the audio through; returns the allocations that processBlock made. */
    size_t sing (const std::vector<float>& audio)
    {
        size_t allocations = 0;
        juce::AudioBuffer<float> buffer (2, samplesPerTick);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < audio.size(); start += samplesPerTick)
        {
            // processBlock works in place, so from the second block on the buffer still holds the
            // previous output. Clearing it also pads a short last block with silence.
            buffer.clear();
            // One second of audio is 48000 samples, or 62.5 blocks: the 63rd block carries 384
            // samples followed by 384 zeros.
            const int n = (int) std::min ((size_t) samplesPerTick, audio.size() - start);
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, 0, audio.data() + start, n);
            {
                // The counter lives only around processBlock, so the copying above and the
                // editor's refresh below stay out of the sum.
                test::ScopedAllocationCounter counter;
                processor.processBlock (buffer, midi);
                allocations += counter.getCount();
            }
            // Called by hand in place of the timer, so the test needs no message loop and the
            // panel sees each block's frames before the next block is processed.
            editor.timerCallback();
        }
        return allocations;
    }

    // Silence has to run through the processor too, because the detector measures time by the
    // frames it is given and not by a clock. A rest of 1.0 s becomes 63 blocks.
    void rest (double seconds) { sing (std::vector<float> ((size_t) (seconds * sampleRate), 0.0f)); }

    int choice (const char* parameterId) const
    {
        return juce::roundToInt (processor.parameters.getRawParameterValue (parameterId)->load());
    }

    void setChoice (const char* parameterId, int value)
    {
        // The host interface takes values from 0 to 1, so the choice index is normalised first.
        // The id must name an existing parameter.
        auto* parameter = processor.parameters.getParameter (parameterId);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
    }

    // The order of declaration matters: the editor is built on the processor, and the panel and
    // buttons are looked up in the editor. Destruction runs the other way, so the editor goes
    // before its processor.
    VelquistAudioProcessor processor;
    Editor editor{ processor };
    KeyDetectPanel& panel = Inspector::keyDetectPanel (editor);
    juce::TextButton& detect = Inspector::detectButton (editor);
    Inspector::KeyPanelButtons buttons = Inspector::keyPanelButtons (panel);
};

TEST_F (KeyDetection, ListensToTheNextPhraseShowsTheEvidenceAndProposesItsKey)
{
    struct Case
    {
        // The root counts semitones up from C, so 4 is E and 10 is A sharp. The take sung before
        // DETECT uses the root five semitones higher, wrapped at 12: for root 10 that is 3.
        int root, scale;
        unsigned seed;
    };
    for (const auto& c : { Case{ 4, major, 101 }, Case{ 6, minor, 202 }, Case{ 10, major, 303 } })
    {
        const auto name = noteName (c.root) + " " + id::Choices::scales()[c.scale];
        // Singing before DETECT is not heard: this take is in another key.
        sing (
            test::renderMelody (test::makeSungMelody ((c.root + 5) % 12, minor, c.seed + 1, 8), sampleRate));
        // The previous case leaves its proposal open, and DETECT closes a panel that is showing.
        // Without this call the click below would hide the panel instead of starting to listen.
        panel.close();
        ASSERT_EQ (panel.getView(), View::hidden);

        // This runs the handler alone, without a mouse click, so the lit state checked below
        // cannot come from the button toggling itself.
        detect.onClick();
        EXPECT_EQ (panel.getView(), View::listening) << name;
        EXPECT_TRUE (panel.isVisible()) << name;
        EXPECT_TRUE (detect.getToggleState()) << name << ": DETECT is lit while the panel shows";
        EXPECT_EQ (panel.getHeadline(), "LISTENING: SING A PHRASE");
        EXPECT_EQ (panel.getDetail(), "0.0 s of 3.0 s steady singing");

        const auto audio = test::renderMelody (test::makeSungMelody (c.root, c.scale, c.seed), sampleRate);
        // The first two seconds: still listening, with the evidence growing but short of what is needed.
        sing (std::vector<float> (audio.begin(), audio.begin() + (std::ptrdiff_t) (2.0 * sampleRate)));
        // Two seconds are 96000 samples, exactly 125 ticks. That is less than the 3.0 s needed
        // even if every moment counted as steady singing, so the panel cannot have finished.
        ASSERT_EQ (panel.getView(), View::listening) << name;
        const double early = panel.getDetector().getEvidenceSeconds();
        EXPECT_GT (early, 0.8) << name;
        EXPECT_LT (early, LiveKeyDetector::neededSeconds) << name;
        // The panel's text is rebuilt here from the detector's own figure, rounded to one decimal,
        // so the two must agree after the same refresh.
        EXPECT_EQ (panel.getDetail(), juce::String (early, 1) + " s of 3.0 s steady singing") << name;

        // The rest of the phrase and the pause after it end the listening.
        sing (std::vector<float> (audio.begin() + (std::ptrdiff_t) (2.0 * sampleRate), audio.end()));
        rest (1.0);
        ASSERT_EQ (panel.getView(), View::proposal) << name << ": " << panel.getDetail();
        const auto& top = panel.getDetector().getResult().ranking[0];
        EXPECT_EQ (top.rootNote, c.root) << name << " read as " << panel.getHeadline();
        EXPECT_EQ (top.scaleIndex, c.scale) << name << " read as " << panel.getHeadline();
        EXPECT_TRUE (panel.getHeadline().startsWith (name + "  ")) << panel.getHeadline();
        EXPECT_TRUE (panel.getHeadline().endsWith (" %")) << panel.getHeadline();
        // Relative keys such as C major and A minor have the same seven notes. That doubt is
        // tested first, so it decides the wording when a mode fits equally well too. A scaleIndex
        // of 0 means there is no such mode.
        const auto& result = panel.getDetector().getResult();
        // The note under the alternatives says what made the top result doubtful, if anything.
        const char* note = result.relativeAmbiguity                    ? "share their notes"
                           : result.equallyFittingMode.scaleIndex != 0 ? "fits as well"
                                                                       : "";
        EXPECT_TRUE (panel.getDetail().contains (note)) << name << ": " << panel.getDetail();
        for (size_t i = 0; i < buttons.candidates.size(); ++i)
        {
            EXPECT_TRUE (buttons.candidates[i].isVisible()) << name << ": alternative " << i;
            EXPECT_EQ (buttons.candidates[i].getToggleState(), i == 0) << name << ": alternative " << i;
        }
        EXPECT_TRUE (buttons.apply.isVisible());
        // C minor is what a new processor starts with, and no case applies its proposal, so these
        // values must hold through all three. In the F sharp minor case only the root could reveal
        // an early write.
        EXPECT_EQ (choice (id::rootNote), 0) << name << ": nothing is set before the proposal is applied";
        EXPECT_EQ (choice (id::scaleType), minor) << name;
    }
}

TEST_F (KeyDetection, ApplyingSetsKeyAndScaleInsideGesturesAndOneClickTakesItBack)
{
    // A starting point that differs from the sung G major in both root and scale, so that applying
    // and taking back change both parameters.
    setChoice (id::rootNote, 2);
    setChoice (id::scaleType, 8); // D Dorian
    detect.onClick();
    sing (test::renderMelody (test::makeSungMelody (7, major, 404), sampleRate));
    rest (1.0);
    ASSERT_EQ (panel.getView(), View::proposal) << panel.getDetail();

    // An alternative can be chosen instead of the top result.
    const auto second = panel.getDetector().getResult().ranking[1];
    // Choosing a candidate moves the selection and the lit button, while the parameters wait for
    // APPLY. The selection returns to 0 because the next step expects the top result. The second
    // entry was copied, so it can still be compared at the end.
    buttons.candidates[1].onClick();
    EXPECT_EQ (panel.getSelectedCandidate(), 1);
    EXPECT_TRUE (buttons.candidates[1].getToggleState());
    EXPECT_FALSE (buttons.candidates[0].getToggleState());
    buttons.candidates[0].onClick();
    ASSERT_EQ (panel.getSelectedCandidate(), 0);

    // Attached only now, so the setChoice calls above are not recorded. One recorder serves both
    // parameters and keeps them apart by index, with 'b' for begin, 'e' for end, 'v' for a value
    // inside a gesture and '!' for one outside.
    test::GestureRecorder recorder;
    auto* root = processor.parameters.getParameter (id::rootNote);
    auto* scale = processor.parameters.getParameter (id::scaleType);
    for (auto* parameter : { root, scale })
        parameter->addListener (&recorder);

    buttons.apply.onClick();
    EXPECT_EQ (choice (id::rootNote), 7);
    EXPECT_EQ (choice (id::scaleType), major);
    EXPECT_EQ (panel.getView(), View::applied);
    EXPECT_EQ (panel.getHeadline(), "SET TO G Major");
    EXPECT_EQ (panel.getDetail(), "KEY and SCALE were D Dorian");
    EXPECT_TRUE (buttons.takeBack.isVisible());
    editor.timerCallback();
    EXPECT_EQ (Inspector::controls (editor).key.getText(), "G") << "the KEY box follows";
    EXPECT_EQ (Inspector::controls (editor).scale.getText(), "Major") << "the SCALE box follows";

    buttons.takeBack.onClick();
    EXPECT_EQ (choice (id::rootNote), 2) << "the key from before";
    EXPECT_EQ (choice (id::scaleType), 8) << "the scale from before";
    EXPECT_EQ (panel.getView(), View::proposal) << "the proposal stays, to apply again";

    // The recorder is a local object and the processor outlives it, so it must be detached before
    // the test ends. Doing it here also keeps the second apply below out of the counts.
    for (auto* parameter : { root, scale })
        parameter->removeListener (&recorder);
    for (auto* parameter : { root, scale })
    {
        const int index = parameter->getParameterIndex();
        // Apply and take back each make one gesture per parameter. Both values really change each
        // time, the root from 2 to 7 to 2 and the scale from 8 to 1 to 8, so two of each event are
        // due.
        EXPECT_EQ (recorder.count (index, 'b'), 2) << parameter->getParameterID() << ": apply, take back";
        EXPECT_EQ (recorder.count (index, 'e'), 2) << parameter->getParameterID();
        EXPECT_EQ (recorder.count (index, 'v'), 2) << parameter->getParameterID() << ": inside the gestures";
        EXPECT_EQ (recorder.count (index, '!'), 0) << parameter->getParameterID() << ": none outside";
    }
    EXPECT_TRUE (recorder.inGesture.empty()) << "every gesture ended";

    // The second candidate applied, for contrast: the panel writes what is selected.
    buttons.candidates[1].onClick();
    buttons.apply.onClick();
    EXPECT_EQ (choice (id::rootNote), second.rootNote);
    EXPECT_EQ (choice (id::scaleType), second.scaleIndex);

    detect.onClick();
    EXPECT_EQ (panel.getView(), View::hidden) << "DETECT again closes the panel";
    EXPECT_FALSE (panel.isVisible());
    EXPECT_FALSE (detect.getToggleState());
}

TEST_F (KeyDetection, TooLittleSingingSaysNotEnoughEvidence)
{
    // The last argument is 3, against 8 for the short take in the first test. Even sung to its
    // end, this melody stays below the evidence needed.
    const auto audio = test::renderMelody (test::makeSungMelody (0, major, 505, 3), sampleRate);
    struct Case
    {
        const char* how;
        bool pressDone;
    };
    for (const auto& c : { Case{ "DONE pressed", true }, Case{ "listening ran out", false } })
    {
        detect.onClick();
        ASSERT_EQ (panel.getView(), View::listening);
        sing (audio);
        // Part of the listening time has already gone on the singing, so resting for the whole
        // limit is certain to pass it.
        rest (c.pressDone ? 2.0 : LiveKeyDetector::longestListenSeconds);
        if (c.pressDone)
        {
            EXPECT_EQ (panel.getView(), View::listening)
                << c.how << ": a pause alone does not end a short take";
            buttons.finish.onClick();
        }
        EXPECT_EQ (panel.getView(), View::noEvidence) << c.how;
        EXPECT_EQ (panel.getHeadline(), "NOT ENOUGH EVIDENCE") << c.how;
        EXPECT_TRUE (panel.getDetail().contains ("s of steady singing heard")) << panel.getDetail();
        EXPECT_FALSE (buttons.apply.isVisible()) << c.how << ": nothing to apply";
        EXPECT_TRUE (buttons.again.isVisible()) << c.how;
        EXPECT_EQ (choice (id::rootNote), 0) << c.how;
        // The take is in C major and the root already stands at C, so the scale is what would show
        // a key written without a proposal.
        EXPECT_EQ (choice (id::scaleType), minor) << c.how;
        buttons.close.onClick();
        EXPECT_EQ (panel.getView(), View::hidden);
    }
}

TEST_F (KeyDetection, TheAudioThreadAllocatesNothingWhileTheEditorListens)
{
    if (!test::ScopedAllocationCounter::countsCAllocations())
        GTEST_SKIP() << "allocations are not counted in this build";
    // The warm-up comes before the counting starts, and the count returned by this call is
    // dropped.
    rest (0.5); // the first blocks after prepare may settle the chain
    detect.onClick();
    auto allocations = sing (test::renderMelody (test::makeSungMelody (9, minor, 606), sampleRate));
    allocations += sing (std::vector<float> ((size_t) sampleRate, 0.0f));
    EXPECT_EQ (allocations, 0u);
    // Had the editor consumed no frames, the panel would still be listening and the zero above
    // would prove little.
    EXPECT_NE (panel.getView(), View::listening) << "the take was heard to its end";
}

TEST_F (KeyDetection, DetectSitsInTheModePanelWithoutMovingAnythingAndThePanelLiesOverTheGraph)
{
    for (const auto& [w, h] : { std::pair (980, 620), std::pair (1120, 680), std::pair (1520, 980) })
    {
        editor.setSize (w, h);
        const auto button = detect.getBounds();
        const auto scale = Inspector::controls (editor).scale.getBounds();
        EXPECT_EQ (button.getRight(), scale.getRight());
        EXPECT_LT (button.getBottom(), scale.getY()) << "clear of the scale box";
        // Entries whose names end in "Area" enclose other entries, so overlapping them is
        // expected. The button must lie inside the mode panel's area and must not touch any single
        // control.
        for (const auto& entry : Inspector::layout (editor))
        {
            const juce::String name (entry.name);
            if (name == "modePanelArea")
            {
                EXPECT_TRUE (entry.bounds.contains (button))
                    << "inside the mode panel at " << w << " x " << h;
            }
            else if (!name.endsWith ("Area") && name != "pitchGraph")
            {
                EXPECT_FALSE (entry.bounds.intersects (button)) << name << " at " << w << " x " << h;
            }
        }

        const auto graph = Inspector::graph (editor);
        EXPECT_TRUE (graph.contains (panel.getBounds()))
            << w << " x " << h << ": " << panel.getBounds().toString();
        // A child with a higher index is painted later and so lies on top. The comparison is
        // strict, so the panel must come after every child in the list.
        for (const auto* child : Inspector::childOrder (editor))
            EXPECT_GT (editor.getIndexOfChildComponent (&panel), editor.getIndexOfChildComponent (child))
                << "drawn over the graph and the controls";
    }
}

} // namespace
} // namespace velquist
