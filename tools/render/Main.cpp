// velquist-render: renders audio files through the Velquist processor offline.

#include "AudioFiles.h"
#include "BatchProgress.h"
#include "DemoPhrase.h"
#include "FileClaims.h"
#include "Interruption.h"
#include "MidiFiles.h"
#include "ParameterText.h"
#include "RenderJob.h"
#include "RenderOptions.h"
#include "StateFiles.h"
#include "processor/ParameterIds.h"
#include "processor/VelquistAudioProcessor.h"
#include "ui/UserPresetFiles.h"

#include <atomic>
#include <iostream>

namespace
{
using namespace velquist;

constexpr double demoSampleRate = 48000.0;
// Compared with the length of the input's audio, not with the time the render takes.
constexpr double progressBarMinimumSeconds = 20.0;

// Prints the message and gives the exit code to return, so callers can write both in one
// statement. The code is 1, or 130 after Ctrl-C, since SIGINT is 2.
int fail (const juce::String& message)
{
    std::cerr << "velquist-render: error: " << message << std::endl;
    // Stopped by Ctrl-C or a termination request: the shell's code for that signal.
    return Interruption::requested() ? 128 + Interruption::signalNumber() : 1;
}

void warn (const juce::StringArray& warnings)
{
    for (const auto& warning : warnings)
        std::cerr << "velquist-render: warning: " << warning << std::endl;
}

/** Bars and cursor codes are for a terminal; a log file or a pipe gets plain lines instead. */
bool drawsInPlace (const RenderOptions& options)
{
    using Progress = RenderOptions::Progress;
    // An explicit choice settles the matter without looking at the terminal; of those choices,
    // only live draws in place.
    if (options.progress != Progress::automatic)
        return options.progress == Progress::live;
    // A terminal that calls itself "dumb" does not understand cursor codes.
    const auto term = juce::SystemStats::getEnvironmentVariable ("TERM", {});
    return BatchProgress::errorStreamIsTerminal() && term != "dumb";
}

/** A one-line bar on stderr, redrawn in place. */
class ProgressBar
{
public:
    explicit ProgressBar (bool shouldShow)
        : enabled (shouldShow)
    {
    }

    void update (double fraction)
    {
        const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        // Redraws only when the whole percent changes. Starting from -1 lets 0 % through, and a
        // repeated 100 % does not add a second line break.
        if (!enabled || percent == lastPercent)
            return;
        lastPercent = percent;
        const int filled = percent * width / 100;
        // The carriage return goes back to the start of the line, so the new bar covers the old
        // one.
        std::cerr << "\r[" << std::string ((size_t) filled, '#')
                  << std::string ((size_t) (width - filled), ' ') << "] " << percent << "%" << std::flush;
        // Until the bar is full the cursor stays on its line; the break here lets the output that
        // follows start on a fresh one.
        if (percent == 100)
            std::cerr << std::endl;
    }

private:
    static constexpr int width = 40;
    bool enabled;
    int lastPercent = -1;
};

/** Where a --pitch-csv or --plot result of an input goes: the given file, or NAME.extension
    inside the given folder. */
juce::File resultFile (const juce::File& given, const juce::File& input, bool givenIsFolder,
                       const char* extension)
{
    // An option that was not given stays an empty File, which later code takes as "no such
    // result".
    if (given == juce::File())
        return {};
    // A batch says outright that the path is a folder, since it may not exist yet. Otherwise an
    // existing folder is recognised: take.wav with the folder out and ".csv" gives out/take.csv.
    if (givenIsFolder || given.isDirectory())
        return given.getChildFile (input.getFileNameWithoutExtension() + extension);
    return given;
}

/** Checks the settings once on a processor of their own, so that a mistake in them is one
    error, not one per file. */
juce::String checkSettings (const RenderOptions& options, const RenderJob& sample, bool midiGiven)
{
    VelquistAudioProcessor processor;
    // The job's own defaults go in before the options, so that what applySettings sets comes last.
    for (const auto& [id, value] : sample.defaults)
        setParameterFromText (processor, id, value);
    if (auto error = applySettings (processor, options); error.isNotEmpty())
        return error;
    // This is a note and not an error: the settings still pass and the run goes on.
    if (midiGiven && processor.params.getTuneMode() == TuneMode::scaleLock)
        std::cerr << "velquist-render: note: the --midi notes only act in MIDI Follow and MIDI Vocoder "
                     "(see --mode)"
                  << std::endl;
    return {};
}

int runSingle (const RenderOptions& options, const RenderJob& job, const juce::MidiMessageSequence* midi,
               double inputSeconds)
{
    // The bar needs all three: no quiet option, a place to draw it and more than 20 s of input.
    ProgressBar bar (!options.quiet && drawsInPlace (options) && inputSeconds > progressBarMinimumSeconds);
    const auto result = runRenderJob (job, options, midi, [&bar] (double f) { bar.update (f); });
    // Warnings come out before the error test, so a failed render shows its warnings too.
    warn (result.warnings);
    if (result.error.isNotEmpty())
        return fail (result.error);
    // Results go to standard output, while the bar, warnings and errors go to standard error, so
    // the results can be piped on their own.
    std::cout << result.keyText;
    if (result.keyUsed.isNotEmpty())
        std::cout << "key used: " << result.keyUsed << "\n";
    std::cout << result.report << std::flush;
    return 0;
}

/** One line per take: its name, the key found and how sure. */
juce::String keySummary (const std::vector<RenderJob>& jobs, const std::vector<RenderJobResult>& results)
{
    // Starts at the width of the heading "take", so that shorter file names still line up with it.
    int nameWidth = 4;
    for (const auto& job : jobs)
        nameWidth = juce::jmax (nameWidth, job.input.getFileName().length());
    juce::String table;
    table << juce::String ("take").paddedRight (' ', nameWidth) << "  key\n";
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const auto& result = results[i];
        juce::String key;
        // The order of the cases matters: a failure hides any key, then a missing or poorly
        // supported estimate gives its shortage or a dash, and only then is the first ranked key
        // named. A confidence of 0.83 shows as "(83 %)".
        if (result.error.isNotEmpty())
            key = "failed: " + result.error;
        else if (!result.key || !result.key->enoughEvidence)
            key = result.key ? result.key->shortage : juce::String ("-");
        else
            key = KeyEstimate::keyName (result.key->ranking[0], ParameterIds::Choices::scales()) + " (" +
                  juce::String (juce::roundToInt (result.key->ranking[0].confidence * 100.0f)) + " %)";
        table << jobs[i].input.getFileName().paddedRight (' ', nameWidth) << "  " << key << "\n";
    }
    return table;
}

// Analyses the inputs in parallel but prints them in their given order once all are done. The
// settings are checked on the first job, so jobs must not be empty.
int runKeyDetection (const RenderOptions& options, const std::vector<RenderJob>& jobs,
                     const juce::MidiMessageSequence* midi)
{
    if (auto error = checkSettings (options, jobs.front(), midi != nullptr); error.isNotEmpty())
        return fail (error);
    // Sized before the pool starts, so that each job writes to its own element without a lock and
    // the vector never moves.
    std::vector<RenderJobResult> results (jobs.size());
    {
        // A positive job count from the options wins over the number of processors, and the pool
        // gets at least one thread.
        juce::ThreadPool pool (juce::jmax (1, options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus()));
        for (size_t i = 0; i < jobs.size(); ++i)
            pool.addJob ([&, i] { results[i] = runRenderJob (jobs[i], options, midi, {}); });
        // The count covers waiting and running jobs. The loop has to end before the pool goes out
        // of scope, because the pool's destructor drops jobs that have not started.
        while (pool.getNumJobs() > 0)
            juce::Thread::sleep (5);
    }
    int failed = 0;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        warn (results[i].warnings);
        // One failed input does not stop the others; it only turns the exit code into 1 at the
        // end.
        if (results[i].error.isNotEmpty())
        {
            ++failed;
            std::cerr << "velquist-render: error: " << results[i].error << std::endl;
            continue;
        }
        if (jobs.size() > 1 && options.detectKey)
            std::cout << jobs[i].input.getFileName() << ":\n";
        std::cout << results[i].keyText;
    }
    if (jobs.size() > 1 && options.detectKey)
        std::cout << "\n" << keySummary (jobs, results);
    std::cout << std::flush;
    // An interruption outranks the failure count, so a stopped run reports its signal even if some
    // inputs failed.
    if (Interruption::requested())
        return 128 + Interruption::signalNumber();
    return failed > 0 ? 1 : 0;
}

RenderJob demoJob (const RenderOptions& options)
{
    RenderJob job;
    // In a demo the input is itself a product of the run; runDemo writes it next to the tuned
    // result.
    job.input = options.demoDirectory.getChildFile ("demo-input.wav");
    job.output = options.demoDirectory.getChildFile ("demo-tuned.wav");
    job.pitchCsv = resultFile (options.pitchCsv, job.input, false, ".csv");
    job.plot = resultFile (options.plot, job.input, false, ".png");
    job.midiOut = resultFile (options.midiOut, job.input, false, ".mid");
    // The phrase is sung in C major; the plug-in's default scale is C minor.
    job.defaults = { { ParameterIds::scaleType, "Major" } };
    // The notes live in a static table inside getNotes, so this pointer stays valid however long
    // the job is kept or copied.
    job.trueNotes = &DemoPhrase::getNotes();
    return job;
}

juce::File demoNotesFile (const RenderOptions& options)
{
    return options.demoDirectory.getChildFile ("demo-notes.txt");
}

/** The jobs of a batch: each input's results in the output folder (or the given folders). */
std::vector<RenderJob> batchJobs (const RenderOptions& options)
{
    std::vector<RenderJob> jobs;
    for (const auto& input : options.inputs)
    {
        RenderJob job;
        job.input = input;
        // Only the base name is kept, so take.wav and take.flac both lead to take.wav in the
        // output folder. checkFileClaims catches such a pair before anything is written.
        job.output = options.outputFolder.getChildFile (input.getFileNameWithoutExtension() + ".wav");
        // In a batch the side results are given as folders, hence true, whether or not the folder
        // exists yet.
        job.pitchCsv = resultFile (options.pitchCsv, input, true, ".csv");
        job.plot = resultFile (options.plot, input, true, ".png");
        job.midiOut = resultFile (options.midiOut, input, true, ".mid");
        jobs.push_back (job);
    }
    return jobs;
}

RenderJob singleJob (const RenderOptions& options)
{
    RenderJob job;
    job.input = options.inputs.front();
    job.output = options.output;
    job.pitchCsv = resultFile (options.pitchCsv, job.input, false, ".csv");
    job.plot = resultFile (options.plot, job.input, false, ".png");
    job.midiOut = resultFile (options.midiOut, job.input, false, ".mid");
    return job;
}

/** --detect-key or --midi-out alone: each input analysed, nothing rendered. */
std::vector<RenderJob> analysisJobs (const RenderOptions& options)
{
    std::vector<RenderJob> jobs;
    // With one input the --midi-out path may name the file itself; with several it has to be a
    // folder, or they would all share one file.
    const bool several = options.inputs.size() > 1;
    for (const auto& input : options.inputs)
    {
        RenderJob job;
        job.input = input;
        job.midiOut = resultFile (options.midiOut, input, several, ".mid");
        jobs.push_back (job);
    }
    return jobs;
}

/** Refuses, before anything is read or written, a run in which a file written would replace
    a file read or another file written. Returns an empty string or a one-line reason. */
juce::String checkFileClaims (const RenderOptions& options, const std::vector<RenderJob>& jobs)
{
    // All inputs are claimed before the first output, so an output is checked against every input
    // and not just those of earlier jobs.
    FileClaims claims;
    const bool batch = jobs.size() > 1 || options.isBatch();
    // The demo's input is left out here because the run writes it; it is claimed as an output
    // further down.
    if (!options.isDemo())
        for (const auto& job : jobs)
            claims.addInput (job.input, "the input " + job.input.getFullPathName(),
                             job.input.getFullPathName());
    claims.addInput (options.stateFile, "the --state file " + options.stateFile.getFullPathName());
    claims.addInput (options.midiFile, "the --midi file " + options.midiFile.getFullPathName());

    const auto claim =
        [&claims] (const juce::File& file, const juce::String& description, const juce::String& owner)
    { return claims.addOutput (file, description, owner); };
    for (const auto& job : jobs)
    {
        const auto name = job.input.getFileName();
        // The owner matches the one given with the input above, which lets the message say that a
        // render would overwrite its own source.
        const auto owner = options.isDemo() ? juce::String() : job.input.getFullPathName();
        const juce::String of = batch ? " of " + name : juce::String();
        if (options.isDemo())
            if (auto error = claim (job.input, "the demo input", {}); error.isNotEmpty())
                return error;
        if (auto error = claim (job.output, batch ? "the render" + of : juce::String ("the output"), owner);
            error.isNotEmpty())
            return error;
        // Results that were not asked for are empty Files, and addOutput accepts those without a
        // claim.
        for (const auto& [file, description] : { std::pair{ job.pitchCsv, "the --pitch-csv file" + of },
                                                 std::pair{ job.plot, "the --plot file" + of },
                                                 std::pair{ job.midiOut, "the --midi-out file" + of } })
            if (auto error = claim (file, description, {}); error.isNotEmpty())
                return error;
    }
    if (options.isDemo())
        if (auto error = claim (demoNotesFile (options), "the demo's notes", {}); error.isNotEmpty())
            return error;
    // Claimed last, so a clash is worded from the side of the state file; without --save-state the
    // empty File passes.
    return claim (options.saveStateFile, "the --save-state file", {});
}

// Synthesises the phrase, saves it, renders it through the processor and prints where everything
// went. Each step returns at the first error, so files written by earlier steps stay in the
// folder.
int runDemo (const RenderOptions& options, const juce::MidiMessageSequence* midi)
{
    const auto folder = options.demoDirectory;

    const auto voice = DemoPhrase::render (demoSampleRate);
    LoadedAudio demo;
    demo.sampleRate = demoSampleRate;
    demo.buffer.setSize (1, (int) voice.size());
    demo.buffer.copyFrom (0, 0, voice.data(), (int) voice.size());

    auto job = demoJob (options);
    // The job only points to the audio, so demo has to outlive the call to runRenderJob.
    job.audio = &demo;
    const auto notesFile = demoNotesFile (options);

    // Comes before the folder is made, so a mistake in the settings leaves nothing on disk.
    if (auto error = checkSettings (options, job, midi != nullptr); error.isNotEmpty())
        return fail (error);
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return fail ("cannot create the folder " + folder.getFullPathName());
    if (auto error = writeWavFile (job.input, demo.buffer, demoSampleRate, options.bitDepth);
        error.isNotEmpty())
        return fail (error);

    const auto result = runRenderJob (job, options, midi, {});
    warn (result.warnings);
    if (result.error.isNotEmpty())
        return fail (result.error);
    // The true notes are written only after the render has succeeded.
    if (!notesFile.replaceWithText (DemoPhrase::groundTruthText()))
        return fail ("cannot write " + notesFile.getFullPathName());

    std::cout << "demo input:  " << job.input.getFullPathName() << "\n"
              << "demo tuned:  " << job.output.getFullPathName() << "\n"
              << "true notes:  " << notesFile.getFullPathName() << "\n";
    if (job.pitchCsv != juce::File())
        std::cout << "pitch data:  " << job.pitchCsv.getFullPathName() << "\n";
    if (job.plot != juce::File())
        std::cout << "pitch plot:  " << job.plot.getFullPathName() << "\n";
    if (job.midiOut != juce::File())
        std::cout << "sung notes:  " << job.midiOut.getFullPathName() << "\n";
    std::cout << result.keyText;
    if (result.keyUsed.isNotEmpty())
        std::cout << "key used: " << result.keyUsed << "\n";
    std::cout << result.report << std::flush;
    return 0;
}

// The order of the tests sets the priority: quiet beats everything, and more than 40 files get
// plain lines even when live progress was asked for.
BatchProgress::Style progressStyle (const RenderOptions& options, int numFiles)
{
    if (options.quiet)
        return BatchProgress::Style::quiet;
    if (options.progress == RenderOptions::Progress::lines || numFiles > BatchProgress::maxLiveFiles)
        return BatchProgress::Style::lines;
    return drawsInPlace (options) ? BatchProgress::Style::live : BatchProgress::Style::lines;
}

int runBatch (const RenderOptions& options, const juce::MidiMessageSequence* midi)
{
    const auto jobs = batchJobs (options);
    juce::StringArray names;
    for (const auto& job : jobs)
        names.add (job.input.getFileName());

    if (auto error = checkSettings (options, jobs.front(), midi != nullptr); error.isNotEmpty())
        return fail (error);
    // The folders are made before any job starts, so a folder that cannot be created ends the run
    // with one error rather than one per file.
    for (const auto& folder : { options.outputFolder, options.pitchCsv, options.plot, options.midiOut })
        if (folder != juce::File() && !folder.isDirectory() && !folder.createDirectory().wasOk())
            return fail ("cannot create the folder " + folder.getFullPathName());

    const int numJobs = (int) jobs.size();
    // No more threads than files: 3 files on 8 processors use 3 threads.
    const int threads =
        juce::jmin (numJobs, options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus());
    BatchProgress progress (progressStyle (options, numJobs), names);
    // Each job fills only its own element of these vectors, which keep their size while the pool
    // runs, so they need no lock.
    std::vector<juce::String> reports ((size_t) numJobs);
    std::vector<RenderJobResult> keyResults ((size_t) numJobs);
    std::vector<juce::StringArray> warnings ((size_t) numJobs);
    // This counter and the event are declared outside the pool's scope, so they still exist while
    // the last worker is using them.
    std::atomic<int> remaining{ numJobs };
    juce::WaitableEvent allDone;

    {
        juce::ThreadPool pool (juce::jmax (1, threads));
        for (int i = 0; i < numJobs; ++i)
            pool.addJob (
                [&, i]
                {
                    const auto& job = jobs[(size_t) i];
                    const auto result = runRenderJob (job, options, midi,
                                                      [&progress, i] (double f) { progress.update (i, f); });
                    reports[(size_t) i] = result.report;
                    keyResults[(size_t) i] = result;
                    warnings[(size_t) i] = result.warnings;
                    // Has to come before the count goes down; otherwise close could run before the
                    // last file is counted as finished or failed.
                    progress.finish (i, job.output, result.error);
                    // The decrement is atomic, so exactly one job sees zero and signals, whichever
                    // ends last.
                    if (--remaining == 0)
                        allDone.signal();
                });
        // Waits without a time limit. A failed job also counts down, so errors do not hold this
        // up.
        allDone.wait (-1);
    }
    // From here on no worker draws, so the errors, warnings and reports below cannot disturb the
    // live table.
    progress.close();
    for (const auto& lines : warnings)
        warn (lines);

    // Reports follow the order of the inputs, not the order in which the jobs ended.
    for (size_t i = 0; i < reports.size(); ++i)
    {
        const auto& keyed = keyResults[i];
        // The heading with the file name appears only when there is key text to put under it.
        if (keyed.keyText.isNotEmpty() || keyed.keyUsed.isNotEmpty())
            std::cout << jobs[i].input.getFileName() << ":\n" << keyed.keyText
                      << (keyed.keyUsed.isNotEmpty() ? "key used: " + keyed.keyUsed + "\n" : juce::String());
        std::cout << reports[i];
    }
    if (options.detectKey || options.autoKey)
        std::cout << "\n" << keySummary (jobs, keyResults);
    std::cout << std::flush;
    if (Interruption::requested())
        return 128 + Interruption::signalNumber();
    return progress.getNumFailed() > 0 ? 1 : 0;
}
} // namespace

// Parses the arguments, answers the options that only list something, checks the files for
// clashes, saves the state if asked and then hands over to the demo, analysis, batch or single
// render. Exit codes are 0 for success, 1 for an error, 2 for a call without arguments and 128
// plus the signal after an interruption.
int main (int argc, char* argv[])
{
    // Has to exist before the first processor is made and stay until main returns, since it sets
    // up and shuts down JUCE's message handling.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    if (arguments.isEmpty())
    {
        // Usage goes to standard error here because nothing was asked for; with the help option it
        // is a proper result and goes to standard output.
        std::cerr << RenderOptions::usage();
        return 2;
    }

    Interruption::install();
    juce::String error;
    const auto options = RenderOptions::parse (arguments, error);
    if (!options)
        return fail (error);
    if (options->showHelp)
    {
        std::cout << RenderOptions::usage();
        return 0;
    }
    if (options->listPresets)
    {
        std::cout << factoryPresetList();
        return 0;
    }
    if (options->listParameters)
    {
        VelquistAudioProcessor processor;
        std::cout << parameterList (processor);
        return 0;
    }
    // The tests run in the same order as the dispatch below, so the files checked belong to the
    // mode that runs. Without inputs the list is empty, which suits a run that only saves the
    // state.
    const auto jobs = options->isDemo()           ? std::vector<RenderJob>{ demoJob (*options) }
                      : options->onlyAnalyses() ? analysisJobs (*options)
                      : options->isBatch()        ? batchJobs (*options)
                      : options->inputs.empty() ? std::vector<RenderJob>()
                                                : std::vector<RenderJob>{ singleJob (*options) };
    // Comes before the state is saved, the first point at which this function writes a file.
    if (error = checkFileClaims (*options, jobs); error.isNotEmpty())
        return fail (error);

    // The state is saved before any audio is rendered, so the file remains even if the render
    // fails later.
    if (options->savesState())
    {
        VelquistAudioProcessor processor;
        // Mirrors the default in demoJob, so the saved state starts from the same scale as the
        // demo's render.
        if (options->isDemo())
            setParameterFromText (processor, ParameterIds::scaleType, "Major");
        if (error = applySettings (processor, *options); error.isNotEmpty())
            return fail (error);
        if (!saveUserPresetFile (processor.parameters, options->saveStateFile))
            return fail ("cannot write " + options->saveStateFile.getFullPathName());
        if (options->onlySavesState())
            return 0;
    }

    std::optional<juce::MidiMessageSequence> midi;
    if (options->midiFile != juce::File())
        if (midi = readMidiFile (options->midiFile, error); !midi)
            return fail (error);
    // Points into the optional above, which lives until main returns; null means that no MIDI file
    // was given.
    const auto* notes = midi ? &*midi : nullptr;

    if (options->isDemo())
        return runDemo (*options, notes);
    if (options->onlyAnalyses())
        return runKeyDetection (*options, jobs, notes);
    if (options->isBatch())
        return runBatch (*options, notes);

    const auto& job = jobs.front();
    if (error = checkSettings (*options, job, notes != nullptr); error.isNotEmpty())
        return fail (error);

    // Opened only to learn the length, which decides whether a bar is shown: 960000 frames at
    // 48000 Hz are exactly 20 s and get none. If opening fails the length stays 0.
    double inputSeconds = 0.0;
    juce::String unreadable; // reported by the render itself
    if (const auto reader = openAudioFile (job.input, unreadable); reader != nullptr)
        inputSeconds = (double) reader->lengthInSamples / reader->sampleRate;
    return runSingle (*options, job, notes, inputSeconds);
}
