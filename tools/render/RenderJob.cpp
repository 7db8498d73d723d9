#include "RenderJob.h"

#include "Interruption.h"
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
} // namespace

juce::String applySettings (VelquistAudioProcessor& processor, const RenderOptions& options)
{
    if (auto error = applyStateAndPreset (processor, options); error.isNotEmpty())
        return error;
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
    for (const auto& file : { job.output, job.pitchCsv, job.plot })
        if (file != juce::File())
            if (result.error = checkWritable (file); result.error.isNotEmpty())
                return result;

    // The input is read in pieces as the render goes, from the file or the buffer given.
    std::unique_ptr<juce::AudioFormatReader> reader;
    double sampleRate = 0.0;
    int inputChannels = 0;
    juce::int64 inputLength = 0;
    if (job.audio != nullptr)
    {
        sampleRate = job.audio->sampleRate;
        inputChannels = job.audio->buffer.getNumChannels();
        inputLength = job.audio->buffer.getNumSamples();
    }
    else
    {
        reader = openAudioFile (job.input, result.error, &result.warnings);
        if (reader == nullptr)
            return result;
        sampleRate = reader->sampleRate;
        inputChannels = (int) reader->numChannels;
        inputLength = reader->lengthInSamples;
    }

    // On the heap: the processor's fixed buffers are large for a worker thread's stack.
    auto owned = std::make_unique<VelquistAudioProcessor>();
    auto& processor = *owned;
    for (const auto& [id, value] : job.defaults)
        setParameterFromText (processor, id, value);
    if (result.error = applySettings (processor, options); result.error.isNotEmpty())
        return result;

    OfflineRenderer renderer (processor, { options.blockSize, options.keepLatency, options.includeTail });
    if (midi != nullptr)
        renderer.setMidiSequence (*midi);

    WavFileWriter audioOut (job.output, sampleRate, 2, options.bitDepth);
    if (result.error = audioOut.open(); result.error.isNotEmpty())
        return result;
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
    const bool wantsPitch = job.pitchCsv != juce::File() || job.plot != juce::File();
    if (wantsPitch)
    {
        PitchTrace::discardPending (processor);
        renderer.setBlockCallback ([&] (juce::int64 samplesProcessed)
                                   { trace.collect (processor, samplesProcessed); });
    }

    constexpr int piece = 1 << 16;
    juce::AudioBuffer<float> chunk (inputChannels, juce::jmax (piece, options.blockSize));
    juce::int64 chunkStart = 0;
    int chunkLength = 0;
    bool readFailed = false;
    const auto source = [&] (juce::AudioBuffer<float>& block, juce::int64 position, int numSamples)
    {
        if (job.audio != nullptr)
        {
            for (int channel = 0; channel < inputChannels; ++channel)
                block.copyFrom (channel, 0, job.audio->buffer, channel, (int) position, numSamples);
            return true;
        }
        if (position < chunkStart || position + numSamples > chunkStart + chunkLength)
        {
            chunkStart = position;
            chunkLength = (int) juce::jmin ((juce::int64) chunk.getNumSamples(), inputLength - position);
            if (!reader->read (&chunk, 0, chunkLength, position, true, true))
                return !(readFailed = true);
        }
        for (int channel = 0; channel < inputChannels; ++channel)
            block.copyFrom (channel, 0, chunk, channel, (int) (position - chunkStart), numSamples);
        return true;
    };
    const auto sink = [&audioOut] (const juce::AudioBuffer<float>& block, int start, int numSamples)
    { return audioOut.write (block, start, numSamples); };

    if (!renderer.renderStream (inputChannels, inputLength, sampleRate, source, sink, progress,
                                [] { return Interruption::requested(); }))
    {
        if (Interruption::requested())
            result.error = "interrupted";
        else if (readFailed)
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

    if (result.error = audioOut.commit(); result.error.isNotEmpty())
        return result;
    if (csvOut != nullptr)
    {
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

    if (options.report)
    {
        const double delaySeconds = options.keepLatency ? renderer.getLatencySamples() / sampleRate : 0.0;
        result.report = PitchReport::forFiles (job.input, job.output, processor.getActiveScaleMask(),
                                               job.trueNotes, delaySeconds, result.error);
    }
    return result;
}

} // namespace velquist
