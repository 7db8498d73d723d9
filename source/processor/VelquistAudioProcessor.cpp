/*
 * Reduces the input to one mono voice, detects its pitch, moves it to a target note and adds
 * harmonies and effects. Each block takes in MIDI and parameter values first, then runs its
 * samples through the high-pass, the detector and the shifter. When the detector completes a hop,
 * a target from the quantizer, overridden by held notes in the MIDI modes, goes to the shifter and
 * to the display ring. prepareToPlay must come before the first block, since it sizes the scratch
 * buffers. A latency mode reaches the shifter by way of an atomic that is set once the host has
 * been told.
 */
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
constexpr float inputHighPassHz = 65.0f;
constexpr float inputHighPassQ = 0.707f;
constexpr float harmonyGainScale = 0.72f;
constexpr float vocoderMinimumLevel = 0.72f;
constexpr double defaultTempoBpm = 120.0;
constexpr float meterFloor = 0.00001f; // -100 dB
// +12 dBFS: far above any real voice, yet low enough that no follower, echo or reverb tail
// needs more than a fraction of a second to forget a burst of absurd samples.
constexpr float inputLevelLimit = 4.0f;
// The scratch buffers get at least this many samples, even if the host announces smaller blocks.
constexpr int minimumBlockSize = 256;
constexpr int allSoundOffController = 120;
constexpr int allNotesOffController = 123;
// Pans at full width; a harmony width of 50 % puts the first voice at -0.325.
constexpr std::array<float, 3> vocoderPans{ -0.65f, 0.65f, 0.0f };
// How soon a latency change made off the message thread (host automation on the audio thread)
// reaches the host; the shifter keeps the old mode until then.
constexpr int latencyPollMilliseconds = 20;

bool isOn (const juce::AudioParameterBool& parameter) noexcept
{
    return isSwitchOn (parameter);
}

float read (const juce::AudioParameterFloat& parameter) noexcept
{
    return parameter.get();
}

float read (const juce::AudioParameterInt& parameter) noexcept
{
    return (float) parameter.get();
}

// The index follows the order of the choices, and applyBlockSettings casts it straight to enums,
// so choices and enumerators must stay in the same order.
int read (const juce::AudioParameterChoice& parameter) noexcept
{
    return parameter.getIndex();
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

} // namespace

// Delegates so that the empty layout becomes a named argument, which two members of the other
// constructor use in turn.
VelquistAudioProcessor::VelquistAudioProcessor()
    : VelquistAudioProcessor (juce::AudioProcessorValueTreeState::ParameterLayout{})
{
}

// params fills the layout and keeps references into it before parameters moves it away, so params
// must be declared ahead of parameters in the class.
VelquistAudioProcessor::VelquistAudioProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , params (layout)
    , parameters (*this, nullptr, stateType, std::move (layout))
{
    // reportLatency reads the stored values, so they have to be filled in first.
    storeModeLatencies();
    // Some hosts ask for the latency before they prepare the plug-in: give them the default
    // mode's at the assumed 48 kHz rather than 0.
    reportLatency (isOn (params.lowLatency));
    abOtherSlotState = parameters.copyState();
    parameters.addParameterListener (params.lowLatency.getParameterID(), this);
    // The timer runs from construction on, so a mode change is picked up even before the processor
    // is prepared.
    startTimer (latencyPollMilliseconds);
}

VelquistAudioProcessor::~VelquistAudioProcessor()
{
    // Both callbacks use members, so they are cut off before the members are destroyed.
    stopTimer();
    parameters.removeParameterListener (params.lowLatency.getParameterID(), this);
}

juce::AudioProcessorValueTreeState::ParameterLayout VelquistAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Constructing the references adds the parameters to the layout as a side effect. The
    // references themselves are dropped, and the layout goes on owning the parameters.
    [[maybe_unused]] const ParameterReferences references (layout);
    return layout;
}

//==============================================================================
bool VelquistAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto isMonoOrStereo = [] (const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };

    // Input and output are judged separately, so mono in with stereo out is accepted. A disabled
    // main bus is neither mono nor stereo and is refused.
    return isMonoOrStereo (layouts.getMainInputChannelSet()) &&
           isMonoOrStereo (layouts.getMainOutputChannelSet());
}

void VelquistAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // The rate served may differ from the host's, so everything below must use currentSampleRate
    // and not the argument.
    currentSampleRate = servedSampleRate (sampleRate);
    const bool lowLatency = isOn (params.lowLatency);

    pitchDetector.prepare (currentSampleRate);
    // Needs the detector's hop size, so the detector has to be prepared first.
    scaleQuantizer.prepare (currentSampleRate, pitchDetector.getHopSize());
    pitchShifter.prepare (currentSampleRate, lowLatency);
    // Longer blocks can still arrive: process cuts them into chunks of this size, but on a mono
    // output they miss the effects chain.
    const int preparedBlockSize = juce::jmax (minimumBlockSize, samplesPerBlock);
    fxChain.prepare (currentSampleRate, preparedBlockSize);

    const auto designed = juce::dsp::IIR::Coefficients<float>::makeHighPass (currentSampleRate,
                                                                             inputHighPassHz, inputHighPassQ);
    inputHighPass.setDesign (*designed);
    inputHighPass.reset();

    currentTarget = {};
    monoScratch.assign ((size_t) preparedBlockSize, 0.0f);
    inputScratch.assign ((size_t) preparedBlockSize, 0.0f);
    shifterScratch.assign ((size_t) preparedBlockSize, ShifterOutput{});

    heldNotes.fill (false);
    lastNoteOn = -1;
    // heldNoteList needs no clearing, because its readers stay within the first heldNoteCount
    // entries.
    heldNoteCount = 0;
    glideActive = false;

    // The rate may have changed, so the latencies are worked out again before one is reported. It
    // is the one for the mode the shifter was just prepared in.
    storeModeLatencies();
    reportLatency (lowLatency);
}

// Both modes are worked out in advance, low latency at index 1, so that a later mode change is a
// mere lookup.
void VelquistAudioProcessor::storeModeLatencies() noexcept
{
    for (const bool lowLatency : { false, true })
        latencyByMode[lowLatency ? 1 : 0].store (PitchShifter::latencyFor (currentSampleRate, lowLatency),
                                                 std::memory_order_relaxed);
}

// The host is told first and the flag is released afterwards. updateLatency acquires that flag, so
// the shifter does not change mode ahead of the host's latency figure.
void VelquistAudioProcessor::reportLatency (bool lowLatency)
{
    setLatencySamples (latencyByMode[lowLatency ? 1 : 0].load (std::memory_order_relaxed));
    reportedLowLatency.store (lowLatency, std::memory_order_release);
}

// The identifier can be ignored because this listener is registered for the low latency parameter
// alone.
void VelquistAudioProcessor::parameterChanged (const juce::String&, float newValue)
{
    // Off the message thread (a host's automation on the audio thread) the timer reports it.
    if (isOnMessageThread())
        reportLatency (newValue > 0.5f);
}

void VelquistAudioProcessor::reportPendingLatency()
{
    // Compares with what was last reported, so a switch flipped on and off again between two polls
    // causes no report.
    const bool lowLatency = isOn (params.lowLatency);
    if (lowLatency != reportedLowLatency.load (std::memory_order_relaxed))
        reportLatency (lowLatency);
}

void VelquistAudioProcessor::timerCallback()
{
    reportPendingLatency();
}

void VelquistAudioProcessor::releaseResources()
{
    // Held notes and the input filter's state are left alone here; prepareToPlay clears them.
    pitchDetector.reset();
    scaleQuantizer.reset();
    pitchShifter.reset();
    fxChain.reset();
}

//==============================================================================
void VelquistAudioProcessor::scanMidi (const juce::MidiBuffer& midi) noexcept
{
    // Event times and channels are ignored and the list is rebuilt once at the end, so what counts
    // is the state after the last event. A note switched on and off within one buffer is not
    // heard.
    bool noteEventSeen = false;
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        if (message.isNoteOn())
        {
            // Limited to 127 to stay within the note table.
            const int note = juce::jmin (message.getNoteNumber(), 127);
            heldNotes[(size_t) note] = true;
            lastNoteOn = note;
            noteEventSeen = true;
        }
        else if (message.isNoteOff (true))
        {
            // isNoteOff (true) also matches a note-on with velocity 0, which isNoteOn has turned
            // down. lastNoteOn stays as it is, so applyMidiModes checks that the note is still
            // held.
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

// Walking upwards sorts the list: 67, 60 and 64 held give 60, 64, 67. applyMidiModes relies on
// entry 0 being the lowest note. If more notes are held than the list can take, the highest are
// left out.
void VelquistAudioProcessor::rebuildHeldNoteList() noexcept
{
    heldNoteCount = 0;
    for (int note = 0; note < 128 && heldNoteCount < (int) heldNoteList.size(); ++note)
        if (heldNotes[(size_t) note])
            heldNoteList[(size_t) heldNoteCount++] = note;
    displayHeldNoteCount.store (heldNoteCount, std::memory_order_relaxed);
}

// Follows the mode last reported to the host rather than the parameter, which may already have
// moved on.
void VelquistAudioProcessor::updateLatency() noexcept
{
    pitchShifter.setLowLatency (reportedLowLatency.load (std::memory_order_acquire));
}

// JUCE allows the play head to be asked only during a block, which is when applyBlockSettings
// calls this. Each of the three steps may come back empty, and then the default tempo applies.
double VelquistAudioProcessor::readHostTempo() const noexcept
{
    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            if (const auto bpm = position->getBpm())
                return *bpm;
    return defaultTempoBpm;
}

// Called once per block, so parameter changes take effect at block borders. Percentages become
// fractions here: 35 turns into 0.35. What the sample loop needs is returned, the rest is set on
// the detector, quantizer and chain directly.
VelquistAudioProcessor::BlockSettings VelquistAudioProcessor::applyBlockSettings (bool hostBypassed) noexcept
{
    const int scale = read (params.scaleType);
    scaleQuantizer.setRootNote (read (params.rootNote));
    scaleQuantizer.setScaleType (scale);
    if (scale == ScaleQuantizer::customScaleIndex)
    {
        std::array<bool, 12> notes{};
        for (size_t k = 0; k < notes.size(); ++k)
            notes[k] = isOn (*params.customNotes[k]);
        scaleQuantizer.setCustomNotes (notes);
    }

    pitchDetector.gateThresholdDb = read (params.gateDb);

    scaleQuantizer.retuneSpeedMs = read (params.retuneSpeed);
    scaleQuantizer.amount = read (params.amount) * 0.01f;
    scaleQuantizer.humanize = read (params.humanize) * 0.01f;
    scaleQuantizer.transposeSemitones = read (params.transpose);
    scaleQuantizer.harmonyMode = static_cast<HarmonyMode> (read (params.harmonyMode));

    BlockSettings settings;
    settings.tuneMode = params.getTuneMode();
    settings.formantSemitones = read (params.formant);
    settings.mix = read (params.mix) * 0.01f;
    settings.harmonyLevel = read (params.harmonyLevel) * 0.01f;
    settings.harmonyWidth = read (params.harmonyWidth) * 0.01f;
    // Either the host's bypass call or the plug-in's own switch is enough.
    settings.bypassed = hostBypassed || isOn (params.bypass);

    fxChain.setParameters (
        read (params.compress) * 0.01f, read (params.tone) * 0.01f, read (params.deEsser) * 0.01f,
        static_cast<VocalFxChain::Character> (read (params.character)), read (params.doubler) * 0.01f,
        read (params.delay) * 0.01f, static_cast<VocalFxChain::DelayDivision> (read (params.delayDiv)),
        read (params.reverb) * 0.01f, readHostTempo());
    return settings;
}

void VelquistAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    process (buffer, midi, false);
}

void VelquistAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Bypass takes the same path, so held notes, pitch detection and the shifter's latency carry
    // on, and leaving bypass does not start from stale state.
    process (buffer, midi, true);
}

juce::AudioProcessorParameter* VelquistAudioProcessor::getBypassParameter() const
{
    // Under LV2 no parameter is handed to the wrapper as the host's bypass; the switch still
    // works, because applyBlockSettings reads it.
    return wrapperType == wrapperType_LV2 ? nullptr : &params.bypass;
}

void VelquistAudioProcessor::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                      bool hostBypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    // Comes before the early return, so that a note-off in an empty block is not lost and the note
    // left hanging.
    scanMidi (midi);

    const int n = buffer.getNumSamples();
    // A host may hand over fewer channels than the layout promises: never index past them.
    const int ins = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    const int outs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    // Output channels without an input may hold leftovers, which would be heard if the return
    // below is taken.
    for (int channel = juce::jmax (0, ins); channel < outs; ++channel)
        buffer.clear (channel, 0, n);

    if (n <= 0 || ins <= 0 || outs <= 0)
        return;

    updateLatency();
    const auto settings = applyBlockSettings (hostBypassed);

    // Input and output share the buffer's memory. Each chunk is copied to the input scratch before
    // its output is written, so no sample is overwritten before it has been read.
    const float* in0 = buffer.getReadPointer (0);
    const float* in1 = ins > 1 ? buffer.getReadPointer (1) : in0;
    float* outL = buffer.getWritePointer (0);
    float* outR = outs > 1 ? buffer.getWritePointer (1) : nullptr;

    float inputPeak = 0.0f;
    const bool vocoderActive = settings.tuneMode == TuneMode::midiVocoder && heldNoteCount > 0;
    // The vocoder raises a low harmony level to its minimum: at 50 % the gain is 0.72 * 0.72 =
    // 0.52, against 0.36 in the other modes.
    const float harmonyGain =
        harmonyGainScale *
        (vocoderActive ? juce::jmax (vocoderMinimumLevel, settings.harmonyLevel) : settings.harmonyLevel);

    // A local copy keeps the filter in registers over the loop.
    auto highPass = inputHighPass;
    float* const input = inputScratch.data();
    // The size set in prepareToPlay, at least 256, so the loop below advances. A block of 1000
    // samples with 512 prepared runs as 512 and 488.
    const auto chunkLength = (int) inputScratch.size();

    // The shifted output of input[from .. to), written at offset from outward. One loop per
    // channel, with the choices made before it, so that each loop has no branch.
    ShifterOutput* const shifted = shifterScratch.data();
    const float mix = settings.mix;
    const auto mixInto = [&] (float* out, int offset, int from, int to, auto harmonyOf) noexcept
    {
        // The dry sample comes from the shifter, not from the host's buffer, so in bypass both
        // sides carry the same filtered mono signal.
        if (settings.bypassed)
        {
            for (int i = from; i < to; ++i)
                out[offset + i] = shifted[i].dry;
            return;
        }
        for (int i = from; i < to; ++i)
        {
            const auto& s = shifted[i];
            // Mix 0 is all dry and 1 all wet; dry 0.4 and wet 0.8 at 0.25 give 0.5. The harmonies
            // are added on top, whatever the mix.
            const float lead = s.dry + (s.wet - s.dry) * mix;
            out[offset + i] = lead + harmonyGain * harmonyOf (s);
        }
    };
    const auto shift = [&] (int offset, int from, int to) noexcept
    {
        pitchShifter.processSamples (input + from, shifted + from, to - from);
        mixInto (outL, offset, from, to, [] (const ShifterOutput& s) { return s.harmonyLeft; });
        if (outR != nullptr)
            mixInto (outR, offset, from, to, [] (const ShifterOutput& s) { return s.harmonyRight; });
    };

    for (int start = 0; start < n; start += chunkLength)
    {
        const int length = juce::jmin (chunkLength, n - start);
        for (int i = 0; i < length; ++i)
        {
            // Averaging keeps a centred voice at its level, while opposite signals in the two
            // channels cancel.
            float x = ins > 1 ? (in0[start + i] + in1[start + i]) * 0.5f : in0[start + i];
            // A non-finite sample would stay in every filter and detector for good.
            if (!std::isfinite (x))
                x = 0.0f;
            x = juce::jlimit (-inputLevelLimit, inputLevelLimit, x);
            // Measured after limiting and before the high-pass, so the input meter tops out at
            // about +12 dB.
            inputPeak = juce::jmax (inputPeak, std::abs (x));
            input[i] = highPass.processSample (x);
        }

        // The detector takes the samples up to its next hop at once; the shifter renders those
        // before the hop's last with the old targets, that one with the new.
        for (int i = 0; i < length;)
        {
            // With 100 samples left and 30 to the hop, the segment is 30: samples 0 to 28 keep the
            // old targets and 29 gets the new ones. The detector must answer at least 1, or i
            // would not advance.
            const int segment = juce::jmin (length - i, pitchDetector.samplesToNextHop());
            const bool estimated = pitchDetector.pushSamples (input + i, segment);
            const int last = i + segment - 1;
            // The range is empty when the segment is a single sample, so the shifter has to accept
            // a count of 0.
            shift (start, i, last);
            if (estimated)
                onNewEstimate (settings);
            shift (start, last, last + 1);
            i += segment;
        }
    }
    // Without copying the state back, the next block would filter from an old state and click at
    // the border.
    inputHighPass = highPass;

    if (!settings.bypassed)
        runEffectsChain (outL, outR, n);

    // Taken after the effects, so the output meter shows what the host receives.
    float outputPeak = buffer.getMagnitude (0, 0, n);
    if (outR != nullptr)
        outputPeak = juce::jmax (outputPeak, buffer.getMagnitude (1, 0, n));

    // The floor keeps log10 away from 0: a peak of 1.0 reads 0 dB and silence reads -100 dB.
    inputLevelDb.store (20.0f * std::log10 (juce::jmax (meterFloor, inputPeak)), std::memory_order_relaxed);
    outputLevelDb.store (20.0f * std::log10 (juce::jmax (meterFloor, outputPeak)), std::memory_order_relaxed);
    // The chain does not run in bypass, so its last reading would stand still on the meter; 0 is
    // shown instead.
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
    // Both sides start out equal and differ by what the chain does to them. Results of 0.4 and 0.2
    // leave 0.3.
    std::copy (left, left + numSamples, monoScratch.begin());
    fxChain.process (left, monoScratch.data(), numSamples);
    for (int i = 0; i < numSamples; ++i)
        left[i] = (left[i] + monoScratch[(size_t) i]) * 0.5f;
}

//==============================================================================
void VelquistAudioProcessor::onNewEstimate (const BlockSettings& settings) noexcept
{
    // The order matters: the quantizer fills in the whole target, held notes then overwrite parts
    // of it, and only the finished target goes to the shifter and the display.
    currentTarget = scaleQuantizer.computeTarget (pitchDetector.frequencyHz, pitchDetector.voiced);
    applyMidiModes (settings.tuneMode);

    // Width is applied to a copy, so currentTarget keeps the unscaled pans.
    std::array<float, 3> scaledPans{};
    for (size_t k = 0; k < scaledPans.size(); ++k)
        scaledPans[k] = currentTarget.harmonyPan[k] * settings.harmonyWidth;

    pitchShifter.setTargets (pitchDetector.periodSamples, pitchDetector.voiced, currentTarget.targetHz,
                             settings.formantSemitones, currentTarget.harmonyCount, currentTarget.harmonyHz,
                             scaledPans);
    pushPitchFrame();
}

void VelquistAudioProcessor::applyMidiModes (TuneMode tuneMode) noexcept
{
    // The quantizer's target stands when no MIDI note can lead. Ending the glide makes the next
    // note start on its own pitch instead of sliding in from an old one.
    if ((tuneMode != TuneMode::midiFollow && tuneMode != TuneMode::midiVocoder) || heldNoteCount == 0 ||
        !pitchDetector.voiced)
    {
        glideActive = false;
        return;
    }

    // With 60 held, pressing 67 leads to 67, and releasing it falls back to 60, the lowest note
    // still held. The vocoder takes the lowest note in every case.
    const bool followLastNote =
        tuneMode == TuneMode::midiFollow && lastNoteOn >= 0 && heldNotes[(size_t) lastNoteOn];
    const int note = followLastNote ? lastNoteOn : heldNoteList[0];
    const float transpose = scaleQuantizer.transposeSemitones;

    float glide = (float) note + transpose;
    // The first estimate of a phrase, or a retune speed of 0.5 ms or less, jumps straight to the
    // note.
    if (glideActive && scaleQuantizer.retuneSpeedMs > 0.5f)
    {
        // Each estimate covers a fixed share of the remaining distance, whatever the hop size. A
        // 10 ms hop at a speed of 100 ms gives 1 - exp (-0.1) = 0.095, so a glide from 60 to 62
        // moves to 60.19 first.
        const double secondsPerEstimate = pitchDetector.getHopSize() / currentSampleRate;
        const auto fraction =
            (float) (1.0 - std::exp (-secondsPerEstimate / (scaleQuantizer.retuneSpeedMs * 0.001)));
        glide = glideMidi + fraction * (glide - glideMidi);
    }
    glideMidi = glide;
    glideActive = true;

    // The note fields name the held key without transposition, while correctedMidi and targetHz
    // include it. A voice at 60.3 on key 60 is 30 cents off.
    currentTarget.noteMidi = (float) note;
    currentTarget.correctedMidi = glide;
    currentTarget.targetHz = midiToFrequency (glide);
    currentTarget.noteNumber = note;
    currentTarget.centsOff = (currentTarget.detectedMidi - (float) note) * 100.0f;

    // In follow mode the harmonies that the quantizer chose stay in place.
    if (tuneMode != TuneMode::midiVocoder)
        return;

    // The lowest held note leads; up to three more held notes sing as harmony voices.
    const int voices = juce::jmin (heldNoteCount - 1, 3);
    currentTarget.harmonyCount = voices;
    for (int k = 0; k < 3; ++k)
    {
        // Unused voices are set to 0 so that nothing of the quantizer's harmonies remains in them.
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
    // The result is ignored on purpose: with a full ring the graph misses a frame, but audio
    // carries on and the values below are still updated.
    displayFifo.push (frame);

    displayVoiced.store (voiced, std::memory_order_relaxed);
    // Between sung notes the last voiced note number stays on display.
    if (voiced)
        displayNoteNumber.store (currentTarget.noteNumber, std::memory_order_relaxed);
}

int VelquistAudioProcessor::popPitchFrames (PitchFrame* destination, int maxCount) noexcept
{
    return displayFifo.pop (destination, maxCount);
}

std::array<bool, 12> VelquistAudioProcessor::getActiveScaleMask() const noexcept
{
    // Read from the parameters rather than from the quantizer, which the audio thread is changing.
    // For the custom scale the twelve switches are the mask as they stand, and the root note plays
    // no part.
    const int scale = read (params.scaleType);
    if (scale != ScaleQuantizer::customScaleIndex)
        return buildScaleMask (read (params.rootNote), scale);

    std::array<bool, 12> mask{};
    for (size_t k = 0; k < mask.size(); ++k)
        mask[k] = isOn (*params.customNotes[k]);
    return mask;
}

//==============================================================================
void VelquistAudioProcessor::applyFactoryPreset (int index)
{
    // An unknown index leaves both the sound and the current program as they are.
    if (index < 0 || index >= numFactoryPresets)
        return;

    currentProgram = index;

    const auto& preset = getFactoryPresets()[(size_t) index];
    for (const auto& [parameter, value] : getPresetValues (preset, params))
    {
        // The preset holds real values, while setValueNotifyingHost expects 0..1, so each is
        // snapped to a legal step and then converted. Parameters that the preset does not list
        // keep their value.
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
    // An index outside the table gets the first preset's name.
    return presets[(index >= 0 && index < numFactoryPresets) ? (size_t) index : 0].name;
}

//==============================================================================
namespace
{
const juce::Identifier presetIndexProperty{ "presetIndex" };
} // namespace

void VelquistAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // The preset index is added to a copy, so saving does not alter the live tree.
    auto state = parameters.copyState();
    state.setProperty (presetIndexProperty, currentProgram, nullptr);
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destination);
}

void VelquistAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A negative size would turn into a huge one in the cast below.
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
    // Only the program number is restored here. The preset is not applied, because the sound comes
    // from the tree and may have been edited since.
    currentProgram = (presetIndex >= 0 && presetIndex < numFactoryPresets) ? presetIndex : 0;

    parameters.replaceState (tree);
    // The session comes back as one sound: the other slot starts as a copy of it rather than
    // keeping what this instance held before, so a first SLOT press changes nothing.
    abOtherSlotState = parameters.copyState();
}

void VelquistAudioProcessor::switchAbSlot()
{
    // Has to be copied before replaceState overwrites the live values, or the sound being left
    // would be lost.
    auto live = parameters.copyState();
    // If the other slot holds no usable tree, the live sound stays and is stored there too.
    if (abOtherSlotState.isValid() && abOtherSlotState.getType() == parameters.state.getType())
        parameters.replaceState (abOtherSlotState);
    abOtherSlotState = live;
    abSlotIsB = !abSlotIsB;
}

void VelquistAudioProcessor::copyLiveStateToOtherAbSlot()
{
    // Until the live sound is edited, the next switch between the slots changes nothing audible.
    abOtherSlotState = parameters.copyState();
}

juce::AudioProcessorEditor* VelquistAudioProcessor::createEditor()
{
    // The caller takes ownership of the editor.
    return new VelquistAudioProcessorEditor (*this);
}

} // namespace velquist

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plug-in wrapper calls this for each instance and deletes the processor itself.
    return new velquist::VelquistAudioProcessor();
}
