#pragma once

#include "dsp/Biquad.h"
#include "dsp/PitchDetector.h"
#include "dsp/PitchShifter.h"
#include "dsp/ScaleQuantizer.h"
#include "dsp/VocalFxChain.h"
#include "processor/FactoryPresets.h"
#include "processor/ParameterReferences.h"
#include "processor/PitchDisplayFifo.h"

#include <array>
#include <atomic>
#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

namespace velquist
{

/** The plug-in processor: parameters, MIDI held notes and the per-block audio flow through
    pitch detection, note targeting, pitch shifting and the effects chain. processBlock runs on
    the audio thread and takes no lock; everything else runs on the message thread. */
class VelquistAudioProcessor : public juce::AudioProcessor,
                               private juce::AudioProcessorValueTreeState::Listener,
                               private juce::Timer
{
public:
    VelquistAudioProcessor();
    ~VelquistAudioProcessor() override;

    /** Type of the parameter tree's root, and the root element of saved states and preset files. */
    static constexpr const char* stateType = "VelquistState";

    /** Every parameter, in host index order, in a layout of its own (the references made on the
        way are dropped). */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    /** A host's own bypass, where the wrapper has one beside the bypass parameter (LV2's
        "enabled" port): the same delayed dry voice as the bypass parameter gives, with the
        whole pitch engine running so that nothing stale plays when the host lets go. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;

    /** The bypass parameter, for the wrappers whose hosts can drive it as their bypass (VST3);
        null for LV2, whose wrapper would overwrite it from its "enabled" port at every block. */
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Velquist"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 1.5; }

    /** The factory preset table; program index = row index. Any thread. */
    static const std::array<FactoryPreset, numFactoryPresets>& getFactoryPresets()
    {
        return velquist::getFactoryPresets();
    }

    /** Sets the 18 sound parameters of a factory preset (snapped to their ranges) and makes it
        the current program; key, mode, scale, custom notes and switches stay. Indices outside
        0-9 change nothing. Message thread, or the host's thread through setCurrentProgram. */
    void applyFactoryPreset (int index);

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Restores a state that StateLoader read (a host's blob, or a state or preset file given
        to the renderer): the parameters take its values and the program index its presetIndex
        (the first preset when it has none or one outside the table). Message thread, or the
        host's thread through setStateInformation. */
    void adoptLoadedState (const juce::ValueTree& tree);

    /** Message thread: exchanges the live parameters with the other A/B slot and flips the slot. */
    void switchAbSlot();

    /** Message thread: makes the other A/B slot a copy of the live parameters; the slot stays. */
    void copyLiveStateToOtherAbSlot();

    /** Message thread: tells the host the latency of a live-mode change made elsewhere (a host's
        automation on the audio thread), which the shifter follows from its next block on. The
        processor's own timer calls it every 20 ms. */
    void reportPendingLatency();

    /** Message thread: true while slot B is live. */
    bool isAbSlotB() const noexcept { return abSlotIsB; }

    /** Message thread: copies the oldest pending pitch frames, returns how many. */
    int popPitchFrames (PitchFrame* destination, int maxCount) noexcept;

    /** The latest note-targeting result, harmony pans before the width is applied. Written on the
        audio thread at every estimate: read it only between blocks. */
    const PitchTarget& getCurrentTarget() const noexcept { return currentTarget; }

    /** Any thread: the pitch classes (0 = C) the quantizer targets with the current settings. */
    std::array<bool, 12> getActiveScaleMask() const noexcept;

    double getCurrentSampleRate() const noexcept { return currentSampleRate; }

    /** The lowest held MIDI notes, ascending; entries at or beyond the count are stale. */
    const std::array<int, 4>& getHeldNoteList() const noexcept { return heldNoteList; }
    int getHeldNoteCount() const noexcept { return heldNoteCount; }

private:
    explicit VelquistAudioProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout);

public:
    /** Typed references to every parameter; made before the tree that then owns them. */
    const ParameterReferences params;
    juce::AudioProcessorValueTreeState parameters;

    // Written by the audio thread once per block or estimate, polled by the editor.
    std::atomic<float> inputLevelDb{ -96.0f };
    std::atomic<float> outputLevelDb{ -96.0f };
    std::atomic<float> compressorReductionDb{ 0.0f };
    std::atomic<float> deEsserReductionDb{ 0.0f };
    std::atomic<int> displayNoteNumber{ 60 };
    std::atomic<bool> displayVoiced{ false };
    std::atomic<int> displayHeldNoteCount{ 0 };

private:
    /** What one block needs of the parameters, read once at its start. */
    struct BlockSettings
    {
        TuneMode tuneMode = TuneMode::scaleLock;
        float formantSemitones = 0.0f;
        float mix = 1.0f;
        float harmonyLevel = 0.45f;
        float harmonyWidth = 0.8f;
        bool bypassed = false;
    };

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed) noexcept;
    /** Message thread (or prepare): tells the host the latency of the mode, then lets the audio
        thread switch the shifter to it. */
    void reportLatency (bool lowLatency);
    void storeModeLatencies() noexcept;
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void timerCallback() override;
    void scanMidi (const juce::MidiBuffer& midi) noexcept;
    void rebuildHeldNoteList() noexcept;
    void updateLatency() noexcept;
    BlockSettings applyBlockSettings (bool hostBypassed) noexcept;
    double readHostTempo() const noexcept;
    void onNewEstimate (const BlockSettings& settings) noexcept;
    void applyMidiModes (TuneMode tuneMode) noexcept;
    void pushPitchFrame() noexcept;
    void runEffectsChain (float* left, float* right, int numSamples) noexcept;

    PitchDetector pitchDetector;
    ScaleQuantizer scaleQuantizer;
    PitchShifter pitchShifter;
    VocalFxChain fxChain;
    // The 65 Hz input high-pass, stepped inline in the sample loop.
    Biquad inputHighPass;

    std::array<bool, 128> heldNotes{};
    int lastNoteOn = -1;
    std::array<int, 4> heldNoteList{ -1, -1, -1, -1 };
    int heldNoteCount = 0;
    float glideMidi = 60.0f;
    bool glideActive = false;

    int currentProgram = 0;
    // The host is told of a latency change on the message thread only (JUCE's wrappers post a
    // message for it). The shifter runs in the mode last reported, so the latency the host
    // compensates is the output's at every block; the latency of each mode at the prepared
    // rate is kept for the message thread, which must not read the audio thread's shifter.
    std::atomic<bool> reportedLowLatency{ true };
    std::array<std::atomic<int>, 2> latencyByMode{}; // studio, live
    double currentSampleRate = 48000.0;

    juce::ValueTree abOtherSlotState;
    bool abSlotIsB = false;

    PitchDisplayFifo displayFifo;
    PitchTarget currentTarget;
    std::vector<float> monoScratch;
    // One chunk of the high-passed mono input, which the detector and the shifter both read.
    // Sized in prepareToPlay; a size before it, so that an unprepared call still runs.
    std::vector<float> inputScratch = std::vector<float> (256, 0.0f);
    std::vector<ShifterOutput> shifterScratch = std::vector<ShifterOutput> (256); // as long as inputScratch

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelquistAudioProcessor)
};

} // namespace velquist
