#include "VelquistAudioProcessor.h"

#include "dsp/SampleRates.h"
#include "processor/ParameterIds.h"
#include "processor/StateLoader.h"
#include "ui/VelquistAudioProcessorEditor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velquist
{

namespace
{
constexpr int parameterVersionHint = 1;
constexpr float inputHighPassHz = 65.0f;
constexpr float inputHighPassQ = 0.707f;
constexpr float harmonyGainScale = 0.72f;
constexpr float vocoderMinimumLevel = 0.72f;
constexpr double defaultTempoBpm = 120.0;
constexpr float meterFloor = 0.00001f; // -100 dB
// +12 dBFS: far above any real voice, yet low enough that no follower, echo or reverb tail
// needs more than a fraction of a second to forget a burst of absurd samples.
constexpr float inputLevelLimit = 4.0f;
constexpr int minimumBlockSize = 256;
constexpr int allSoundOffController = 120;
constexpr int allNotesOffController = 123;
constexpr std::array<float, 3> vocoderPans{ -0.65f, 0.65f, 0.0f };
// How soon a latency change made off the message thread (host automation on the audio thread)
// reaches the host; the shifter keeps the old mode until then.
constexpr int latencyPollMilliseconds = 20;

/** Nearest integer, halves away from zero; non-finite values give 0. */
int roundToIndex (float value) noexcept
{
    return std::isfinite (value) ? (int) std::lround (value) : 0;
}

bool isOn (const std::atomic<float>* value) noexcept
{
    return value->load (std::memory_order_relaxed) > 0.5f;
}

float read (const std::atomic<float>* value) noexcept
{
    return value->load (std::memory_order_relaxed);
}

/** True on the thread that runs the message loop, or anywhere when there is none (a tool that
    drives the processor from one thread). Takes no lock, unlike isThisTheMessageThread, since
    a host may set a parameter, and so call its listeners, on the audio thread. */
bool isOnMessageThread() noexcept
{
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager == nullptr ||
           messageManager->getCurrentMessageThread() == juce::Thread::getCurrentThreadId();
}

juce::ParameterID makeId (const juce::String& id)
{
    return { id, parameterVersionHint };
}

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, float minimum,
                                                      float maximum, float interval, float skew,
                                                      float defaultValue, const char* label)
{
    return std::make_unique<juce::AudioParameterFloat> (
        makeId (id), name, juce::NormalisableRange<float> (minimum, maximum, interval, skew, false),
        defaultValue, juce::AudioParameterFloatAttributes().withLabel (label));
}

std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const char* name,
                                                        const juce::StringArray& choices, int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (makeId (id), name, choices, defaultIndex);
}
} // namespace

VelquistAudioProcessor::VelquistAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, stateType, createParameterLayout())
{
    fetchRawParameters();
    storeModeLatencies();
    // Some hosts ask for the latency before they prepare the plug-in: give them the default
    // mode's at the assumed 48 kHz rather than 0.
    reportLatency (isOn (raw.lowLatency));
    abOtherSlotState = parameters.copyState();
    parameters.addParameterListener (ParameterIds::lowLatency, this);
    startTimer (latencyPollMilliseconds);
}

VelquistAudioProcessor::~VelquistAudioProcessor()
{
    stopTimer();
    parameters.removeParameterListener (ParameterIds::lowLatency, this);
}

juce::AudioProcessorValueTreeState::ParameterLayout VelquistAudioProcessor::createParameterLayout()
{
    namespace id = ParameterIds;
    namespace choices = ParameterIds::Choices;

    // Half of the knob's travel covers 0-30 ms: normalised 0.5 maps to 30 of 200 ms.
    const float retuneSkew = (float) (std::log (0.5) / std::log (0.15));

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeChoice (id::tuneMode, "Tune Mode", choices::tuneModes(), 0));
    layout.add (makeChoice (id::rootNote, "Key Root", choices::noteNames(), 0));
    layout.add (makeChoice (id::scaleType, "Scale", choices::scales(), 2));
    layout.add (makeFloat (id::retuneSpeed, "Retune Speed", 0.0f, 200.0f, 0.1f, retuneSkew, 15.0f, "ms"));
    layout.add (makeFloat (id::amount, "Correction", 0.0f, 100.0f, 0.1f, 1.0f, 95.0f, "%"));
    layout.add (makeFloat (id::humanize, "Humanize", 0.0f, 100.0f, 0.1f, 1.0f, 20.0f, "%"));
    layout.add (makeFloat (id::formant, "Formant Shift", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "st"));
    layout.add (std::make_unique<juce::AudioParameterInt> (makeId (id::transpose), "Transpose", -12, 12, 0));
    layout.add (makeFloat (id::mix, "Tune Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, "%"));
    layout.add (makeChoice (id::harmonyMode, "Harmony Mode", choices::harmonyModes(), 0));
    layout.add (makeFloat (id::harmonyLevel, "Harmony Level", 0.0f, 100.0f, 0.1f, 1.0f, 45.0f, "%"));
    layout.add (makeFloat (id::harmonyWidth, "Harmony Width", 0.0f, 100.0f, 0.1f, 1.0f, 80.0f, "%"));
    layout.add (makeFloat (id::gateDb, "Noise Gate", -80.0f, -20.0f, 0.5f, 1.0f, -56.0f, "dB"));
    layout.add (makeFloat (id::deEsser, "De-Esser", 0.0f, 100.0f, 0.5f, 1.0f, 38.0f, "%"));
    layout.add (makeFloat (id::compress, "Compress", 0.0f, 100.0f, 0.1f, 1.0f, 38.0f, "%"));
    layout.add (makeFloat (id::tone, "Tone / Air", -100.0f, 100.0f, 0.5f, 1.0f, 22.0f, "%"));
    layout.add (makeChoice (id::character, "Character", choices::characters(), 1));
    layout.add (makeFloat (id::doubler, "Doubler", 0.0f, 100.0f, 0.1f, 1.0f, 16.0f, "%"));
    layout.add (makeFloat (id::delay, "Delay", 0.0f, 100.0f, 0.1f, 1.0f, 15.0f, "%"));
    layout.add (makeChoice (id::delayDiv, "Delay Sync", choices::delayDivisions(), 1));
    layout.add (makeFloat (id::reverb, "Reverb", 0.0f, 100.0f, 0.1f, 1.0f, 24.0f, "%"));
    layout.add (
        std::make_unique<juce::AudioParameterBool> (makeId (id::lowLatency), "Live Low Latency", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (makeId (id::bypass), "Bypass", false));

    // The custom scale starts as the default scale, C natural minor, so choosing "Custom"
    // without touching the keyboard keeps the notes.
    const auto defaultMask = buildScaleMask (0, 2);
    const auto names = choices::noteNames();
    for (int k = 0; k < id::numCustomNotes; ++k)
        layout.add (std::make_unique<juce::AudioParameterBool> (
            makeId (id::customNote (k)), "Scale Note " + names[k], defaultMask[(size_t) k]));

    return layout;
}

void VelquistAudioProcessor::fetchRawParameters()
{
    namespace id = ParameterIds;
    auto get = [this] (const juce::String& parameterId)
    { return parameters.getRawParameterValue (parameterId); };

    raw.tuneMode = get (id::tuneMode);
    raw.rootNote = get (id::rootNote);
    raw.scaleType = get (id::scaleType);
    raw.retuneSpeed = get (id::retuneSpeed);
    raw.amount = get (id::amount);
    raw.humanize = get (id::humanize);
    raw.formant = get (id::formant);
    raw.transpose = get (id::transpose);
    raw.mix = get (id::mix);
    raw.harmonyMode = get (id::harmonyMode);
    raw.harmonyLevel = get (id::harmonyLevel);
    raw.harmonyWidth = get (id::harmonyWidth);
    raw.gateDb = get (id::gateDb);
    raw.deEsser = get (id::deEsser);
    raw.compress = get (id::compress);
    raw.tone = get (id::tone);
    raw.character = get (id::character);
    raw.doubler = get (id::doubler);
    raw.delay = get (id::delay);
    raw.delayDiv = get (id::delayDiv);
    raw.reverb = get (id::reverb);
    raw.lowLatency = get (id::lowLatency);
    raw.bypass = get (id::bypass);
    bypassParameter = parameters.getParameter (id::bypass);
    for (int k = 0; k < id::numCustomNotes; ++k)
        raw.customNotes[(size_t) k] = get (id::customNote (k));
}

//==============================================================================
bool VelquistAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto isMonoOrStereo = [] (const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };

    return isMonoOrStereo (layouts.getMainInputChannelSet()) &&
           isMonoOrStereo (layouts.getMainOutputChannelSet());
}

void VelquistAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    currentSampleRate = servedSampleRate (sampleRate);
    const bool lowLatency = raw.lowLatency != nullptr && isOn (raw.lowLatency);

    pitchDetector.prepare (currentSampleRate);
    scaleQuantizer.prepare (currentSampleRate, pitchDetector.getHopSize());
    pitchShifter.prepare (currentSampleRate, lowLatency);
    const int preparedBlockSize = juce::jmax (minimumBlockSize, samplesPerBlock);
    fxChain.prepare (currentSampleRate, preparedBlockSize);

    const auto designed = juce::dsp::IIR::Coefficients<float>::makeHighPass (currentSampleRate,
                                                                             inputHighPassHz, inputHighPassQ);
    inputHighPass.setDesign (*designed);
    inputHighPass.reset();

    currentTarget = {};
    monoScratch.assign ((size_t) preparedBlockSize, 0.0f);

    heldNotes.fill (false);
    lastNoteOn = -1;
    heldNoteCount = 0;
    glideActive = false;

    storeModeLatencies();
    reportLatency (lowLatency);
}

void VelquistAudioProcessor::storeModeLatencies() noexcept
{
    for (const bool lowLatency : { false, true })
        latencyByMode[lowLatency ? 1 : 0].store (PitchShifter::latencyFor (currentSampleRate, lowLatency),
                                                 std::memory_order_relaxed);
}

void VelquistAudioProcessor::reportLatency (bool lowLatency)
{
    setLatencySamples (latencyByMode[lowLatency ? 1 : 0].load (std::memory_order_relaxed));
    reportedLowLatency.store (lowLatency, std::memory_order_release);
}

void VelquistAudioProcessor::parameterChanged (const juce::String&, float newValue)
{
    // Off the message thread (a host's automation on the audio thread) the timer reports it.
    if (isOnMessageThread())
        reportLatency (newValue > 0.5f);
}

void VelquistAudioProcessor::reportPendingLatency()
{
    const bool lowLatency = isOn (raw.lowLatency);
    if (lowLatency != reportedLowLatency.load (std::memory_order_relaxed))
        reportLatency (lowLatency);
}

void VelquistAudioProcessor::timerCallback()
{
    reportPendingLatency();
}

void VelquistAudioProcessor::releaseResources()
{
    pitchDetector.reset();
    scaleQuantizer.reset();
    pitchShifter.reset();
    fxChain.reset();
}

//==============================================================================
void VelquistAudioProcessor::scanMidi (const juce::MidiBuffer& midi) noexcept
{
    bool noteEventSeen = false;
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        if (message.isNoteOn())
        {
            const int note = juce::jmin (message.getNoteNumber(), 127);
            heldNotes[(size_t) note] = true;
            lastNoteOn = note;
            noteEventSeen = true;
        }
        else if (message.isNoteOff (true))
        {
            heldNotes[(size_t) juce::jmin (message.getNoteNumber(), 127)] = false;
            noteEventSeen = true;
        }
        else if (message.isControllerOfType (allNotesOffController) ||
                 message.isControllerOfType (allSoundOffController))
        {
            heldNotes.fill (false);
            lastNoteOn = -1;
            noteEventSeen = true;
        }
    }

    if (noteEventSeen)
        rebuildHeldNoteList();
}

void VelquistAudioProcessor::rebuildHeldNoteList() noexcept
{
    heldNoteCount = 0;
    for (int note = 0; note < 128 && heldNoteCount < (int) heldNoteList.size(); ++note)
        if (heldNotes[(size_t) note])
            heldNoteList[(size_t) heldNoteCount++] = note;
    displayHeldNoteCount.store (heldNoteCount, std::memory_order_relaxed);
}

void VelquistAudioProcessor::updateLatency() noexcept
{
    pitchShifter.setLowLatency (reportedLowLatency.load (std::memory_order_acquire));
}

double VelquistAudioProcessor::readHostTempo() const noexcept
{
    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            if (const auto bpm = position->getBpm())
                return *bpm;
    return defaultTempoBpm;
}

VelquistAudioProcessor::BlockSettings VelquistAudioProcessor::applyBlockSettings (bool hostBypassed) noexcept
{
    const int scale = roundToIndex (read (raw.scaleType));
    scaleQuantizer.setRootNote (roundToIndex (read (raw.rootNote)));
    scaleQuantizer.setScaleType (scale);
    if (scale == ScaleQuantizer::customScaleIndex)
    {
        std::array<bool, 12> notes{};
        for (size_t k = 0; k < notes.size(); ++k)
            notes[k] = isOn (raw.customNotes[k]);
        scaleQuantizer.setCustomNotes (notes);
    }

    pitchDetector.gateThresholdDb = read (raw.gateDb);

    scaleQuantizer.retuneSpeedMs = read (raw.retuneSpeed);
    scaleQuantizer.amount = read (raw.amount) * 0.01f;
    scaleQuantizer.humanize = read (raw.humanize) * 0.01f;
    scaleQuantizer.transposeSemitones = read (raw.transpose);
    scaleQuantizer.harmonyMode = roundToIndex (read (raw.harmonyMode));

    BlockSettings settings;
    settings.tuneMode = roundToIndex (read (raw.tuneMode));
    settings.formantSemitones = read (raw.formant);
    settings.mix = read (raw.mix) * 0.01f;
    settings.harmonyLevel = read (raw.harmonyLevel) * 0.01f;
    settings.harmonyWidth = read (raw.harmonyWidth) * 0.01f;
    settings.bypassed = hostBypassed || isOn (raw.bypass);

    fxChain.setParameters (read (raw.compress) * 0.01f, read (raw.tone) * 0.01f, read (raw.deEsser) * 0.01f,
                           roundToIndex (read (raw.character)), read (raw.doubler) * 0.01f,
                           read (raw.delay) * 0.01f, roundToIndex (read (raw.delayDiv)),
                           read (raw.reverb) * 0.01f, readHostTempo());
    return settings;
}

void VelquistAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    process (buffer, midi, false);
}

void VelquistAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    process (buffer, midi, true);
}

juce::AudioProcessorParameter* VelquistAudioProcessor::getBypassParameter() const
{
    return wrapperType == wrapperType_LV2 ? nullptr : bypassParameter;
}

void VelquistAudioProcessor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                      bool hostBypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    scanMidi (midi);

    const int n = buffer.getNumSamples();
    // A host may hand over fewer channels than the layout promises: never index past them.
    const int ins = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    const int outs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int channel = juce::jmax (0, ins); channel < outs; ++channel)
        buffer.clear (channel, 0, n);

    if (n <= 0 || ins <= 0 || outs <= 0)
        return;

    updateLatency();
    const auto settings = applyBlockSettings (hostBypassed);

    const float* in0 = buffer.getReadPointer (0);
    const float* in1 = ins > 1 ? buffer.getReadPointer (1) : in0;
    float* outL = buffer.getWritePointer (0);
    float* outR = outs > 1 ? buffer.getWritePointer (1) : nullptr;

    float inputPeak = 0.0f;
    const bool vocoderActive = settings.tuneMode == 2 && heldNoteCount > 0;
    const float harmonyGain =
        harmonyGainScale *
        (vocoderActive ? juce::jmax (vocoderMinimumLevel, settings.harmonyLevel) : settings.harmonyLevel);

    // A local copy keeps the filter in registers over the loop.
    auto highPass = inputHighPass;

    for (int i = 0; i < n; ++i)
    {
        float x = ins > 1 ? (in0[i] + in1[i]) * 0.5f : in0[i];
        // A non-finite sample would stay in every filter and detector for good.
        if (!std::isfinite (x))
            x = 0.0f;
        x = juce::jlimit (-inputLevelLimit, inputLevelLimit, x);
        inputPeak = juce::jmax (inputPeak, std::abs (x));

        const float y = highPass.processSample (x);
        if (pitchDetector.pushSample (y))
            onNewEstimate (settings);

        const auto out = pitchShifter.processSample (y);
        if (settings.bypassed)
        {
            outL[i] = out.dry;
            if (outR != nullptr)
                outR[i] = out.dry;
            continue;
        }

        const float lead = out.dry + (out.wet - out.dry) * settings.mix;
        outL[i] = lead + harmonyGain * out.harmonyLeft;
        if (outR != nullptr)
            outR[i] = lead + harmonyGain * out.harmonyRight;
    }
    inputHighPass = highPass;

    if (!settings.bypassed)
        runEffectsChain (outL, outR, n);

    float outputPeak = buffer.getMagnitude (0, 0, n);
    if (outR != nullptr)
        outputPeak = juce::jmax (outputPeak, buffer.getMagnitude (1, 0, n));

    inputLevelDb.store (20.0f * std::log10 (juce::jmax (meterFloor, inputPeak)), std::memory_order_relaxed);
    outputLevelDb.store (20.0f * std::log10 (juce::jmax (meterFloor, outputPeak)), std::memory_order_relaxed);
    compressorReductionDb.store (settings.bypassed ? 0.0f : fxChain.getCompressorReductionDb(),
                                 std::memory_order_relaxed);
    deEsserReductionDb.store (settings.bypassed ? 0.0f : fxChain.getDeEsserReductionDb(),
                              std::memory_order_relaxed);
}

void VelquistAudioProcessor::runEffectsChain (float* left, float* right, int numSamples) noexcept
{
    if (right != nullptr)
    {
        fxChain.process (left, right, numSamples);
        return;
    }

    // Mono output: the chain still runs in stereo, on a copy, and the two sides are averaged.
    // A block longer than prepared skips the chain rather than allocate on the audio thread.
    if ((size_t) numSamples > monoScratch.size())
        return;
    std::copy (left, left + numSamples, monoScratch.begin());
    fxChain.process (left, monoScratch.data(), numSamples);
    for (int i = 0; i < numSamples; ++i)
        left[i] = (left[i] + monoScratch[(size_t) i]) * 0.5f;
}

//==============================================================================
void VelquistAudioProcessor::onNewEstimate (const BlockSettings& settings) noexcept
{
    currentTarget = scaleQuantizer.computeTarget (pitchDetector.frequencyHz, pitchDetector.voiced);
    applyMidiModes (settings.tuneMode);

    std::array<float, 3> scaledPans{};
    for (size_t k = 0; k < scaledPans.size(); ++k)
        scaledPans[k] = currentTarget.harmonyPan[k] * settings.harmonyWidth;

    pitchShifter.setTargets (pitchDetector.periodSamples, pitchDetector.voiced, currentTarget.targetHz,
                             settings.formantSemitones, currentTarget.harmonyCount, currentTarget.harmonyHz,
                             scaledPans);
    pushPitchFrame();
}

void VelquistAudioProcessor::applyMidiModes (int tuneMode) noexcept
{
    constexpr int midiFollow = 1;
    constexpr int midiVocoder = 2;

    if ((tuneMode != midiFollow && tuneMode != midiVocoder) || heldNoteCount == 0 || !pitchDetector.voiced)
    {
        glideActive = false;
        return;
    }

    const bool followLastNote = tuneMode == midiFollow && lastNoteOn >= 0 && heldNotes[(size_t) lastNoteOn];
    const int note = followLastNote ? lastNoteOn : heldNoteList[0];
    const float transpose = scaleQuantizer.transposeSemitones;

    float glide = (float) note + transpose;
    if (glideActive && scaleQuantizer.retuneSpeedMs > 0.5f)
    {
        const double secondsPerEstimate = pitchDetector.getHopSize() / currentSampleRate;
        const auto fraction =
            (float) (1.0 - std::exp (-secondsPerEstimate / (scaleQuantizer.retuneSpeedMs * 0.001)));
        glide = glideMidi + fraction * (glide - glideMidi);
    }
    glideMidi = glide;
    glideActive = true;

    currentTarget.noteMidi = (float) note;
    currentTarget.correctedMidi = glide;
    currentTarget.targetHz = midiToFrequency (glide);
    currentTarget.noteNumber = note;
    currentTarget.centsOff = (currentTarget.detectedMidi - (float) note) * 100.0f;

    if (tuneMode != midiVocoder)
        return;

    // The lowest held note leads; up to three more held notes sing as harmony voices.
    const int voices = juce::jmin (heldNoteCount - 1, 3);
    currentTarget.harmonyCount = voices;
    for (int k = 0; k < 3; ++k)
    {
        const bool used = k < voices;
        currentTarget.harmonyHz[(size_t) k] =
            used ? midiToFrequency ((float) heldNoteList[(size_t) k + 1] + transpose) : 0.0f;
        currentTarget.harmonyPan[(size_t) k] = used ? vocoderPans[(size_t) k] : 0.0f;
    }
}

void VelquistAudioProcessor::pushPitchFrame() noexcept
{
    const bool voiced = pitchDetector.voiced;

    PitchFrame frame;
    frame.detectedMidi = currentTarget.detectedMidi;
    frame.correctedMidi = currentTarget.correctedMidi;
    frame.noteMidi = currentTarget.noteMidi;
    frame.centsOff = currentTarget.centsOff;
    frame.noteNumber = currentTarget.noteNumber;
    frame.voiced = voiced;
    frame.harmonyCount = currentTarget.harmonyCount;
    for (int k = 0; k < 3; ++k)
        frame.harmonyMidi[(size_t) k] =
            k < currentTarget.harmonyCount ? frequencyToMidi (currentTarget.harmonyHz[(size_t) k]) : 0.0f;
    displayFifo.push (frame);

    displayVoiced.store (voiced, std::memory_order_relaxed);
    if (voiced)
        displayNoteNumber.store (currentTarget.noteNumber, std::memory_order_relaxed);
}

int VelquistAudioProcessor::popPitchFrames (PitchFrame* destination, int maxCount) noexcept
{
    return displayFifo.pop (destination, maxCount);
}

std::array<bool, 12> VelquistAudioProcessor::getActiveScaleMask() const noexcept
{
    const int scale = roundToIndex (read (raw.scaleType));
    if (scale != ScaleQuantizer::customScaleIndex)
        return buildScaleMask (roundToIndex (read (raw.rootNote)), scale);

    std::array<bool, 12> mask{};
    for (size_t k = 0; k < mask.size(); ++k)
        mask[k] = isOn (raw.customNotes[k]);
    return mask;
}

//==============================================================================
void VelquistAudioProcessor::applyFactoryPreset (int index)
{
    if (index < 0 || index >= numFactoryPresets)
        return;

    currentProgram = index;

    const auto& preset = getFactoryPresets()[(size_t) index];
    for (const auto& [parameterId, value] : getPresetValues (preset))
        if (auto* parameter = parameters.getParameter (parameterId))
        {
            const auto& range = parameter->getNormalisableRange();
            parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (value)));
        }
}

int VelquistAudioProcessor::getNumPrograms()
{
    return numFactoryPresets;
}

int VelquistAudioProcessor::getCurrentProgram()
{
    return currentProgram;
}

void VelquistAudioProcessor::setCurrentProgram (int index)
{
    applyFactoryPreset (index);
}

const juce::String VelquistAudioProcessor::getProgramName (int index)
{
    const auto& presets = getFactoryPresets();
    return presets[(index >= 0 && index < numFactoryPresets) ? (size_t) index : 0].name;
}

//==============================================================================
namespace
{
const juce::Identifier presetIndexProperty{ "presetIndex" };
} // namespace

void VelquistAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto state = parameters.copyState();
    state.setProperty (presetIndexProperty, currentProgram, nullptr);
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destination);
}

void VelquistAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;
    // Corrupt, foreign and unsafe blobs change nothing.
    if (const auto loaded = StateLoader (parameters).fromStateBlob (data, (size_t) sizeInBytes);
        loaded.isValid())
        adoptLoadedState (loaded.tree);
}

void VelquistAudioProcessor::adoptLoadedState (const juce::ValueTree& tree)
{
    // A host may index its program list with this: an index outside the table, from an edited
    // or foreign blob, falls back to the first preset, which is also the name such an index gets.
    const int presetIndex = (int) tree.getProperty (presetIndexProperty, 0);
    currentProgram = (presetIndex >= 0 && presetIndex < numFactoryPresets) ? presetIndex : 0;

    parameters.replaceState (tree);
    // The session comes back as one sound: the other slot starts as a copy of it rather than
    // keeping what this instance held before, so a first SLOT press changes nothing.
    abOtherSlotState = parameters.copyState();
}

void VelquistAudioProcessor::switchAbSlot()
{
    auto live = parameters.copyState();
    if (abOtherSlotState.isValid() && abOtherSlotState.getType() == parameters.state.getType())
        parameters.replaceState (abOtherSlotState);
    abOtherSlotState = live;
    abSlotIsB = !abSlotIsB;
}

void VelquistAudioProcessor::copyLiveStateToOtherAbSlot()
{
    abOtherSlotState = parameters.copyState();
}

juce::AudioProcessorEditor* VelquistAudioProcessor::createEditor()
{
    return new VelquistAudioProcessorEditor (*this);
}

} // namespace velquist

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new velquist::VelquistAudioProcessor();
}
