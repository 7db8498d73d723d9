/*
 * Runs one render job from input to finished files. runRenderJob checks the output paths, runs
 * analyseTake first if a key is wanted or no audio output is asked for, then streams the input
 * through a freshly built processor into the WAV writer while a PitchTrace gathers estimates for
 * the CSV, the plot and the melody. analyseTake makes the same kind of pass but throws the audio
 * away and keeps the notes and the key. Both read through InputPieces, and settings are applied
 * before rendering starts. Errors travel as text, where an empty string means success.
 */
#include "RenderJob.h"

#include "Interruption.h"
#include "MidiFiles.h"
#include "SungNoteCollector.h"
#include "OutputFiles.h"
#include "ParameterText.h"
#include "PitchPlot.h"
#include "PitchReport.h"
#include "PitchTrace.h"
#include "StateFiles.h"
#include "WavFileWriter.h"
#include "processor/ParameterIds.h"

namespace velquist
{

namespace
{
juce::String parameterText (VelquistAudioProcessor& processor, const char* id)
{
    if (auto* parameter = processor.parameters.getParameter (id))
        return parameter->getCurrentValueAsText();
    return {};
}

/** Key, scale, mode and harmony as the editor shows them, e.g. "F# Harmonic Minor · MIDI Follow". */
juce::String settingsSummary (VelquistAudioProcessor& processor)
{
    namespace id = ParameterIds;
    // The middle dot is two bytes in UTF-8, and juce::String expects plain ASCII from an unmarked
    // char literal, hence the explicit pointer type.
    const auto separator = juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
    const auto scale = parameterText (processor, id::scaleType);
    auto text = (scale == "Custom" ? juce::String ("Custom scale")
                                   : parameterText (processor, id::rootNote) + " " + scale) +
                separator + parameterText (processor, id::tuneMode);
    const auto harmony = parameterText (processor, id::harmonyMode);
    if (harmony != "Off")
        text << separator << "Harmony " << harmony;
    return text;
}
/** The input, read in pieces as the render asks for them, from the file or the buffer given. */
class InputPieces
{
public:
    InputPieces (const RenderJob& job, juce::String& error, juce::StringArray* warnings)
        : audio (job.audio)
    {
        // Audio already in memory takes precedence and is only pointed to, so it must stay alive
        // as long as this object; the reader then stays null and job.input is not opened.
        if (audio != nullptr)
        {
            sampleRate = audio->sampleRate;
            channels = audio->buffer.getNumChannels();
            length = audio->buffer.getNumSamples();
            return;
        }
        reader = openAudioFile (job.input, error, warnings);
        if (reader == nullptr)
            return;
        sampleRate = reader->sampleRate;
        channels = (int) reader->numChannels;
        length = reader->lengthInSamples;
    }

    bool isOpen() const noexcept { return audio != nullptr || reader != nullptr; }

    bool read (juce::AudioBuffer<float>& block, juce::int64 position, int numSamples)
    {
        if (audio != nullptr)
        {
            for (int channel = 0; channel < channels; ++channel)
                block.copyFrom (channel, 0, audio->buffer, channel, (int) position, numSamples);
            return true;
        }
        // Loads a new chunk unless the whole request lies in the current one; chunkLength starts
        // at 0, so the first request for samples loads. With blocks of 1000, the chunk from 0
        // serves positions up to 64000; the request at 65000 would end at 66000, past 65536, so
        // the next chunk starts at 65000.
        if (position < chunkStart || position + numSamples > chunkStart + chunkLength)
        {
            if (chunk.getNumChannels() != channels || chunk.getNumSamples() < numSamples)
                chunk.setSize (channels, juce::jmax (piece, numSamples));
            chunkStart = position;
            chunkLength = (int) juce::jmin ((juce::int64) chunk.getNumSamples(), length - position);
            // The assignment records the failure for hasFailed and its negation makes the result
            // false, which ends the render.
            if (!reader->read (&chunk, 0, chunkLength, position, true, true))
                return !(readFailed = true);
        }
        for (int channel = 0; channel < channels; ++channel)
            block.copyFrom (channel, 0, chunk, channel, (int) (position - chunkStart), numSamples);
        return true;
    }

    bool hasFailed() const noexcept { return readFailed; }

    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 length = 0;

private:
    static constexpr int piece = 1 << 16;
    const LoadedAudio* audio;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> chunk;
    juce::int64 chunkStart = 0;
    int chunkLength = 0;
    bool readFailed = false;
};

/** Hands every estimate of the trace, with the input's level over its block, to the notes. */
void collectNotesFrom (PitchTrace& trace, VelquistAudioProcessor& processor, SungNoteCollector& notes)
{
    // The lambda holds references, so processor and notes must outlive the collecting. It runs
    // inside collect, after the block, so it reads the level which that block left behind.
    trace.onEveryPoint (
        [&processor, &notes] (const PitchTrace::Point& point)
        {
            notes.add ({ point.timeSeconds, point.frame.detectedMidi, point.frame.voiced,
                         processor.inputLevelDb.load (std::memory_order_relaxed) });
        });
}

juce::String keyWithConfidence (const KeyCandidate& key)
{
    return KeyEstimate::keyName (key, ParameterIds::Choices::scales()) + " (" +
           juce::String (juce::roundToInt (key.confidence * 100.0f)) + " %)";
}

/** Sets the key (and the scale, unless the command line chose it) that the take is sung in. */
juce::String applyDetectedKey (VelquistAudioProcessor& processor, const RenderOptions& options,
                               const TakeAnalysis& analysis, const juce::File& input, juce::String& used)
{
    auto key = analysis.key;
    // analysis.key was estimated with no scale fixed, so its winner may be in another scale. When
    // the scale was given, the key is estimated again from the notes already gathered, with the
    // scale index the processor now holds, and no second pass over the audio is needed.
    if (options.scaleGiven)
    {
        KeyDetector detector;
        detector.addNotes (analysis.notes);
        const int scale = processor.params.scaleType.getIndex();
        key = detector.estimate (scale);
    }
    if (!key.enoughEvidence)
        return "cannot find the key of " + input.getFileName() + ": " + key.shortage + "; give --key";

    const auto& top = key.ranking[0];
    if (auto error = setParameterFromText (processor, ParameterIds::rootNote, noteName (top.rootNote));
        error.isNotEmpty())
        return error;
    if (!options.scaleGiven)
        if (auto error = setParameterFromText (processor, ParameterIds::scaleType,
                                               ParameterIds::Choices::scales()[top.scaleIndex]);
            error.isNotEmpty())
            return error;
    used = keyWithConfidence (top);
    return {};
}

std::unique_ptr<VelquistAudioProcessor> makeProcessor (const RenderJob& job, const RenderOptions& options,
                                                       juce::String& error)
{
    // On the heap: the processor's fixed buffers are large for a worker thread's stack.
    auto processor = std::make_unique<VelquistAudioProcessor>();
    // Defaults go in first, so the options applied below override them.
    for (const auto& [id, value] : job.defaults)
        setParameterFromText (*processor, id, value);
    // The processor is returned even when this fails, so callers must test error and not the
    // pointer.
    error = applySettings (*processor, options);
    return processor;
}
} // namespace

// Renders the whole take with the job's settings, keeps only the pitch estimates, and derives
// notes and key from them. On failure it returns early with error set and the notes and key as
// they were constructed.
TakeAnalysis analyseTake (const RenderJob& job, const RenderOptions& options, const juce::MidiMessageSequence* midi)
{
    TakeAnalysis analysis;
    InputPieces input (job, analysis.error, &analysis.warnings);
    if (!input.isOpen())
        return analysis;
    auto processor = makeProcessor (job, options, analysis.error);
    if (analysis.error.isNotEmpty())
        return analysis;

    OfflineRenderer renderer (*processor, { options.blockSize, false, false });
    if (midi != nullptr)
        renderer.setMidiSequence (*midi);
    PitchTrace trace (input.sampleRate);
    SungNoteCollector collector;
    collectNotesFrom (trace, *processor, collector);
    // Must precede the render: collect counts back from the newest frame, so leftover frames would
    // be taken for estimates of this take.
    PitchTrace::discardPending (*processor);
    renderer.setBlockCallback ([&] (juce::int64 samplesProcessed) { trace.collect (*processor, samplesProcessed); });

    const auto source = [&input] (juce::AudioBuffer<float>& block, juce::int64 position, int numSamples)
    { return input.read (block, position, numSamples); };
    // Accepts every block, so a failed render is put down to an interruption or to the input.
    const auto discard = [] (const juce::AudioBuffer<float>&, int, int) { return true; };
    if (!renderer.renderStream (input.channels, input.length, input.sampleRate, source, discard, {},
                                [] { return Interruption::requested(); }))
    {
        analysis.error = Interruption::requested()
                             ? juce::String ("interrupted")
                             : "cannot read " + job.input.getFullPathName() + ": the audio data is damaged";
        return analysis;
    }

    analysis.notes = collector.finish();
    KeyDetector detector;
    detector.addNotes (analysis.notes);
    analysis.key = detector.estimate();
    return analysis;
}

juce::String applySettings (VelquistAudioProcessor& processor, const RenderOptions& options)
{
    if (auto error = applyStateAndPreset (processor, options); error.isNotEmpty())
        return error;
    // Runs after state and preset and in the order given, so an explicit setting wins over both
    // and a later one over an earlier. The first error stops it, with the settings before it
    // already applied.
    for (const auto& [id, value] : options.settings)
        if (auto error = setParameterFromText (processor, id, value); error.isNotEmpty())
            return error;
    return {};
}

RenderJobResult runRenderJob (const RenderJob& job, const RenderOptions& options,
                              const juce::MidiMessageSequence* midi,
                              const OfflineRenderer::ProgressCallback& progress)
{
    RenderJobResult result;
    // A mistake in where the results go should not cost a whole render first.
    for (const auto& file : { job.output, job.pitchCsv, job.plot, job.midiOut })
        if (file != juce::File())
            if (result.error = checkWritable (file); result.error.isNotEmpty())
                return result;

    // Besides its data, whether this holds a value tells the code below that an analysis ran, so
    // warnings are not gathered twice and the melody is not collected again.
    std::optional<TakeAnalysis> analysis;
    if (options.detectKey || options.autoKey || job.output == juce::File())
    {
        analysis = analyseTake (job, options, midi);
        result.warnings = analysis->warnings;
        if (result.error = analysis->error; result.error.isNotEmpty())
            return result;
        result.key = analysis->key;
        if (options.detectKey)
            result.keyText = analysis->key.describe (ParameterIds::Choices::scales());
    }
    // Without an audio output the job ends here: the condition above has made sure an analysis
    // ran, and the melody file is written from it.
    if (job.output == juce::File())
    {
        if (job.midiOut != juce::File() && analysis)
            result.error = writeMelodyMidiFile (job.midiOut, analysis->notes);
        return result;
    }

    InputPieces input (job, result.error, analysis ? nullptr : &result.warnings);
    if (!input.isOpen())
        return result;
    const double sampleRate = input.sampleRate;
    const int inputChannels = input.channels;
    const juce::int64 inputLength = input.length;

    auto owned = makeProcessor (job, options, result.error);
    if (result.error.isNotEmpty())
        return result;
    auto& processor = *owned;
    // autoKey is one of the conditions for the analysis, so analysis holds a value here. The
    // detected key is set after makeProcessor and so replaces a key from the settings.
    if (options.autoKey)
        if (result.error = applyDetectedKey (processor, options, *analysis, job.input, result.keyUsed);
            result.error.isNotEmpty())
            return result;

    OfflineRenderer renderer (processor, { options.blockSize, options.keepLatency, options.includeTail });
    if (midi != nullptr)
        renderer.setMidiSequence (*midi);

    WavFileWriter audioOut (job.output, sampleRate, 2, options.bitDepth);
    if (result.error = audioOut.open(); result.error.isNotEmpty())
        return result;
    // Declared before csvOut so that on an early return the stream closes first and the temporary
    // file is deleted after it, with the target left as it was.
    std::unique_ptr<juce::TemporaryFile> csvTemporary;
    std::unique_ptr<juce::FileOutputStream> csvOut;
    PitchTrace trace (sampleRate);
    if (job.pitchCsv != juce::File())
    {
        csvTemporary = std::make_unique<juce::TemporaryFile> (job.pitchCsv);
        csvOut = std::make_unique<juce::FileOutputStream> (csvTemporary->getFile());
        if (!csvOut->openedOk())
        {
            result.error = "cannot write " + job.pitchCsv.getFullPathName() + ": " +
                           csvOut->getStatus().getErrorMessage();
            return result;
        }
        trace.streamCsvTo (*csvOut);
    }
    // The melody comes from this render when no analysis ran before it.
    SungNoteCollector collector;
    const bool collectsNotes = job.midiOut != juce::File() && !analysis;
    if (collectsNotes)
        collectNotesFrom (trace, processor, collector);
    const bool wantsPitch = job.pitchCsv != juce::File() || job.plot != juce::File() || collectsNotes;
    if (wantsPitch)
    {
        PitchTrace::discardPending (processor);
        renderer.setBlockCallback ([&] (juce::int64 samplesProcessed)
                                   { trace.collect (processor, samplesProcessed); });
    }

    const auto source = [&input] (juce::AudioBuffer<float>& block, juce::int64 position, int numSamples)
    { return input.read (block, position, numSamples); };
    const auto sink = [&audioOut] (const juce::AudioBuffer<float>& block, int start, int numSamples)
    { return audioOut.write (block, start, numSamples); };

    if (!renderer.renderStream (inputChannels, inputLength, sampleRate, source, sink, progress,
                                [] { return Interruption::requested(); }))
    {
        // An interruption is tested first since it stops the render with neither the input nor the
        // writer at fault; the writer's error is what remains.
        if (Interruption::requested())
            result.error = "interrupted";
        else if (input.hasFailed())
            result.error = "cannot read " + job.input.getFullPathName() + ": the audio data is damaged";
        else
            result.error = audioOut.getError();
        return result;
    }

    juce::Image picture;
    if (job.plot != juce::File())
    {
        PitchPlot::Content content;
        content.points = trace.getPoints();
        content.scaleMask = processor.getActiveScaleMask();
        content.durationSeconds = (double) inputLength / sampleRate;
        content.title = job.input.getFileName();
        content.subtitle = settingsSummary (processor);
        if (midi != nullptr)
            content.midiNotes = PitchPlot::notesOf (*midi, content.durationSeconds);
        picture = PitchPlot::draw (content);
    }

    // The audio must be committed before the report, which reads job.output back from disk.
    if (result.error = audioOut.commit(); result.error.isNotEmpty())
        return result;
    if (csvOut != nullptr)
    {
        // The flush pushes out buffered rows so that the status covers them too. The stream is
        // then closed before the temporary file replaces the target, because Windows does not
        // normally let an open file be renamed. trace still points to the closed stream, so it
        // must collect nothing from here on.
        csvOut->flush();
        const bool failed = csvOut->getStatus().failed();
        csvOut.reset();
        if (failed)
            result.error = "cannot write " + job.pitchCsv.getFullPathName() + ": the disk refused the data";
        else if (!csvTemporary->overwriteTargetFileWithTemporary())
            result.error = "cannot write " + job.pitchCsv.getFullPathName() + ": it could not be replaced";
        if (result.error.isNotEmpty())
            return result;
    }
    if (job.plot != juce::File())
        if (result.error = writePngFile (job.plot, picture); result.error.isNotEmpty())
            return result;
    // With no analysis, collectsNotes was true whenever midiOut is set, so collector has been fed
    // by this render.
    if (job.midiOut != juce::File())
        if (result.error = writeMelodyMidiFile (job.midiOut, analysis ? analysis->notes : collector.finish());
            result.error.isNotEmpty())
            return result;

    if (options.report)
    {
        // A render that kept its latency runs late by that much: 960 samples at 48 kHz shift the
        // notes by 0.02 s.
        const double delaySeconds = options.keepLatency ? renderer.getLatencySamples() / sampleRate : 0.0;
        result.report = PitchReport::forFiles (job.input, job.output, processor.getActiveScaleMask(),
                                               job.trueNotes, delaySeconds, result.error);
    }
    return result;
}

} // namespace velquist
