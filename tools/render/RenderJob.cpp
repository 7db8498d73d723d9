#include "RenderJob.h"

#include "OutputFiles.h"
#include "ParameterText.h"
#include "PitchPlot.h"
#include "PitchReport.h"
#include "PitchTrace.h"
#include "StateFiles.h"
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

    std::optional<LoadedAudio> loaded;
    if (job.audio == nullptr)
    {
        loaded = readAudioFile (job.input, result.error);
        if (!loaded)
            return result;
    }
    const auto& audio = job.audio != nullptr ? *job.audio : *loaded;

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

    const bool wantsPitch = job.pitchCsv != juce::File() || job.plot != juce::File();
    PitchTrace trace (audio.sampleRate);
    if (wantsPitch)
    {
        PitchTrace::discardPending (processor);
        renderer.setBlockCallback ([&] (juce::int64 samplesProcessed)
                                   { trace.collect (processor, samplesProcessed); });
    }

    const auto rendered = renderer.render (audio.buffer, audio.sampleRate, progress);

    // Everything is made before anything is written, so a failure leaves no partial set.
    juce::String csv;
    juce::Image picture;
    if (job.pitchCsv != juce::File())
        csv = trace.toCsv();
    if (job.plot != juce::File())
    {
        PitchPlot::Content content;
        content.points = trace.getPoints();
        content.scaleMask = processor.getActiveScaleMask();
        content.durationSeconds = audio.buffer.getNumSamples() / audio.sampleRate;
        content.title = job.input.getFileName();
        content.subtitle = settingsSummary (processor);
        if (midi != nullptr)
            content.midiNotes = PitchPlot::notesOf (*midi, content.durationSeconds);
        picture = PitchPlot::draw (content);
    }

    if (result.error = writeWavFile (job.output, rendered, audio.sampleRate, options.bitDepth);
        result.error.isNotEmpty())
        return result;
    if (job.pitchCsv != juce::File())
        if (result.error = writeTextFile (job.pitchCsv, csv); result.error.isNotEmpty())
            return result;
    if (job.plot != juce::File())
        if (result.error = writePngFile (job.plot, picture); result.error.isNotEmpty())
            return result;

    if (options.report)
    {
        const double delaySeconds =
            options.keepLatency ? renderer.getLatencySamples() / audio.sampleRate : 0.0;
        result.report = PitchReport::forFiles (job.input, job.output, processor.getActiveScaleMask(),
                                               job.trueNotes, delaySeconds, result.error);
    }
    return result;
}

} // namespace velquist
