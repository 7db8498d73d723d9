#pragma once

#include "AudioFiles.h"
#include "DemoPhrase.h"
#include "OfflineRenderer.h"
#include "RenderOptions.h"
#include "dsp/KeyDetector.h"
#include "processor/VelquistAudioProcessor.h"

#include <optional>

#include <utility>
#include <vector>

namespace velquist
{

/** One input to render with the command line's settings, and where its results go. */
struct RenderJob
{
    juce::File input;                   ///< read from here, unless audio is given
    const LoadedAudio* audio = nullptr; ///< the input already in memory (the demo)
    juce::File output;
    juce::File pitchCsv; ///< empty when not wanted
    juce::File plot;     ///< empty when not wanted
    juce::File midiOut;  ///< the sung melody as MIDI; empty when not wanted
    /** Settings applied before the state, the preset and the command line's settings. */
    std::vector<std::pair<juce::String, juce::String>> defaults;
    const std::vector<DemoPhrase::Note>* trueNotes = nullptr; ///< for the report, when known
};

struct RenderJobResult
{
    juce::String error;  ///< empty on success, else one line
    juce::String report; ///< the --report text
    juce::StringArray warnings; ///< about the input, one line each
    juce::String keyText;       ///< the --detect-key ranking
    juce::String keyUsed;       ///< with --key auto: the key rendered in, "G Major (84 %)"
    std::optional<KeyEstimate> key; ///< when the key was detected
};

/** What a take holds, from one pass of the processor over it: the sung notes and the key. */
struct TakeAnalysis
{
    juce::String error;
    juce::StringArray warnings;
    std::vector<SungNote> notes;
    KeyEstimate key;
};

/** Runs the job's input through a processor with the options' settings, writing nothing, and
    transcribes and ranks what was sung. */
TakeAnalysis analyseTake (const RenderJob& job, const RenderOptions& options,
                          const juce::MidiMessageSequence* midi);

/** Applies the options' state file, preset and settings, in that order. Returns an empty string
    or a one-line reason. */
juce::String applySettings (VelquistAudioProcessor& processor, const RenderOptions& options);

/** Renders the job with a processor of its own and writes its outputs; nothing is written when
    the render fails, and each file appears only once complete. Any thread: jobs may run side
    by side. midi may be null. */
RenderJobResult runRenderJob (const RenderJob& job, const RenderOptions& options,
                              const juce::MidiMessageSequence* midi,
                              const OfflineRenderer::ProgressCallback& progress);

} // namespace velquist
