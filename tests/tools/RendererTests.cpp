/*
 * Runs the built renderer on generated files and checks what it leaves on disk: one-line errors,
 * an earlier output that stays whole, and the format, length and alignment of a finished render.
 * The fixture writes the inputs into its own folder, the renderer runs as a separate process, and
 * the result is read back through JUCE's audio readers. The demo phrase is tested twice, once
 * through the files that --demo writes and once by measuring the pitch of the voice itself against
 * its ground truth.
 */
#include "AudioFiles.h"
#include "DemoPhrase.h"
#include "support/RendererRun.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
struct RunResult
{
    int exitCode;
    juce::String errorOutput;
};

// Collects the error stream only, so errorOutput holds nothing of the normal output.
RunResult runRenderer (const juce::StringArray& arguments)
{
    const auto run = velquist::test::runRenderer (arguments, juce::ChildProcess::wantStdErr, 60000);
    return { run.exitCode, run.text };
}

class RendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("velquist-render-test");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** Seeded noise, so that its alignment with the output is unambiguous. */
    juce::File writeNoise (const juce::String& name, int channels, double rate = 48000.0,
                           float seconds = 0.5f)
    {
        juce::AudioBuffer<float> buffer (channels, (int) (seconds * rate));
        for (int c = 0; c < channels; ++c)
        {
            // The seed depends on the channel alone: the channels differ from each other, but each
            // run gets the same samples.
            const auto noise = velquist::test::makeNoise (buffer.getNumSamples(), 0.3f, (unsigned) c + 5);
            buffer.copyFrom (c, 0, noise.data(), buffer.getNumSamples());
        }
        const auto file = folder.getChildFile (name);
        // writeWavFile returns an empty text on success.
        EXPECT_TRUE (velquist::writeWavFile (file, buffer, rate, 24).isEmpty());
        return file;
    }

    juce::File folder;
};

// The result is null when the file cannot be opened or none of the basic formats recognises it.
// The caller owns the reader.
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

/** Period of the strongest repetition in a span, by normalised autocorrelation with a
    parabolic peak: accurate to well under a cent on a steady harmonic voice. */
double estimateFrequency (const std::vector<float>& signal, int start, int length, double rate)
{
    // The search covers pitches from 70 to 1000 Hz, at 48 kHz lags 48 to 685. The signal has to
    // reach maxLag + 1 samples past the end of the span, because each lag compares the span with a
    // shifted copy of itself.
    const int minLag = (int) (rate / 1000.0), maxLag = (int) (rate / 70.0);
    // One lag beyond maxLag is scored as well, so that the peak search can look at the right-hand
    // neighbour of its last candidate.
    std::vector<double> score ((size_t) maxLag + 2, 0.0);
    for (int lag = minLag; lag <= maxLag + 1; ++lag)
    {
        double cross = 0.0, energyA = 0.0, energyB = 0.0;
        for (int i = start; i < start + length; ++i)
        {
            cross += (double) signal[(size_t) i] * signal[(size_t) (i + lag)];
            energyA += (double) signal[(size_t) i] * signal[(size_t) i];
            energyB += (double) signal[(size_t) (i + lag)] * signal[(size_t) (i + lag)];
        }
        // Dividing by both energies makes the score independent of level, so a span that swells or
        // fades does not favour one lag. The tiny constant gives silence a score of 0 instead of a
        // division by zero.
        score[(size_t) lag] = cross / std::sqrt (energyA * energyB + 1e-20);
    }
    // The first lag that comes close to the best one is the period, not a multiple of it.
    const double best = *std::max_element (score.begin() + minLag, score.begin() + maxLag);
    // Starts one above minLag, because the test for a peak reads the score before it.
    int lag = minLag + 1;
    // A 200 Hz voice at 48 kHz repeats after 240 samples but also after 480, with nearly the same
    // score. Taking the first peak above 97 % of the best gives 240, where the plain maximum might
    // give 480 and an octave error. Without such a peak the loop ends at maxLag.
    while (lag < maxLag &&
           !(score[(size_t) lag] > 0.97 * best && score[(size_t) lag] >= score[(size_t) lag - 1] &&
             score[(size_t) lag] >= score[(size_t) lag + 1]))
        ++lag;
    const double a = score[(size_t) lag - 1], b = score[(size_t) lag], c = score[(size_t) lag + 1];
    // The top of a parabola through the three scores lies between whole lags. With a = 0.90, b =
    // 1.00 and c = 0.96 the offset is 0.5 * -0.06 / -0.14, about 0.21, so lag 240 becomes 240.21.
    // Whole lags alone are about 7 cents apart there, too coarse for a check to 2 cents.
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return rate / (lag + offset);
}
} // namespace

TEST_F (RendererTest, ArgumentErrorsAreOneLineAndLeaveNoOutput)
{
    const auto input = writeNoise ("in.wav", 1);
    // Named like a WAV file but holding text, so the refusal has to come from the contents and not
    // from the extension.
    const auto text = folder.getChildFile ("notes.wav");
    text.replaceWithText ("not audio");
    const auto out = folder.getChildFile ("out.wav").getFullPathName();
    const auto in = input.getFullPathName();

    const struct
    {
        juce::StringArray arguments;
        const char* expected;
    } cases[] = {
        { { "--frobnicate" }, "unknown option" },
        { { in }, "no output file" },
        { { folder.getChildFile ("missing.wav").getFullPathName(), out }, "no such file" },
        { { text.getFullPathName(), out }, "not a WAV, AIFF, FLAC or Ogg Vorbis file" },
        { { in, out, "--set", "pitchiness=3" }, "unknown parameter 'pitchiness'" },
        { { in, out, "--set", "mix=150" }, "outside its range" },
        { { in, out, "--set", "retuneSpeed=fast" }, "is not a number" },
        { { in, out, "--set", "transpose=1.5" }, "whole number" },
        { { in, out, "--set", "scaleType=Lydian Augmented" }, "unknown choice" },
        { { in, out, "--set", "scaleType=14" }, "unknown choice" },
        { { in, out, "--set", "bypass=maybe" }, "not a switch value" },
        { { in, out, "--set", "mix" }, "ID=VALUE" },
        { { in, out, "--block", "0" }, "--block" },
        { { in, out, "--bits", "16" }, "--bits" },
        { { in, folder.getChildFile ("no/such/folder/out.wav").getFullPathName() }, "folder does not exist" },
        { { in, folder.getFullPathName() }, "is a folder" },
    };

    for (const auto& c : cases)
    {
        const auto result = runRenderer (c.arguments);
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.errorOutput.contains (c.expected)) << result.errorOutput;
        EXPECT_TRUE (result.errorOutput.startsWith ("velquist-render: error: "));
        EXPECT_EQ (juce::StringArray::fromLines (result.errorOutput.trimEnd()).size(), 1)
            << result.errorOutput;
        // Holds for each row, including those where the input is good and only a setting is wrong:
        // the refusal has to come before an output file appears.
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
    }
}

TEST_F (RendererTest, AFailedRenderLeavesAnExistingOutputWhole)
{
    const auto input = writeNoise ("in.wav", 1);
    const auto out = folder.getChildFile ("out.wav");
    // Any recognisable contents will do as the earlier output, since the test only asks whether
    // they are still there.
    out.replaceWithText ("previous render");
    const auto result = runRenderer ({ input.getFullPathName(), out.getFullPathName(), "--set", "mix=-1" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (out.loadFileAsString(), "previous render");
    // The two files are in.wav and out.wav. A third would be a leftover of the failed run.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "no temporary file left behind";
}

TEST_F (RendererTest, OutputIsStereoAtTheInputRateAndAlignedWithTheInput)
{
    const struct
    {
        int channels;
        double rate;
        const char* bits;
        bool keepLatency;
    } cases[] = { { 1, 48000.0, "32", false }, { 2, 44100.0, "24", false }, { 1, 48000.0, "32", true } };

    for (const auto& c : cases)
    {
        const auto input = writeNoise ("in.wav", c.channels, c.rate);
        const auto output = folder.getChildFile ("out.wav");
        // With bypass on, the output follows the input closely enough to be lined up with it
        // sample by sample.
        juce::StringArray arguments{ input.getFullPathName(),
                                     output.getFullPathName(),
                                     "--bits",
                                     c.bits,
                                     "--set",
                                     "bypass=on",
                                     "--block",
                                     "300" };
        if (c.keepLatency)
            arguments.add ("--keep-latency");
        const auto result = runRenderer (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.errorOutput;

        auto inReader = openReader (input);
        auto outReader = openReader (output);
        ASSERT_NE (outReader, nullptr);
        EXPECT_EQ (outReader->numChannels, 2u);
        EXPECT_EQ (outReader->sampleRate, c.rate);
        EXPECT_EQ (outReader->bitsPerSample, (unsigned) juce::String (c.bits).getIntValue());
        EXPECT_EQ (outReader->usesFloatingPointData, juce::String (c.bits) == "32");

        // Repeats the plug-in's latency as a formula: at 48 kHz 312 * 2 + 8 = 632 samples, at 44.1
        // kHz 287 * 2 + 8 = 582. If the plug-in's latency changes, this line has to follow.
        const int latency = (int) std::lround (c.rate * 0.0065) * 2 + 8;
        // The tail is 1.5 s, so half a second of input at 48 kHz gives 24000 + 72000 = 96000
        // samples, or 96632 when the latency is kept.
        const int tail = (int) std::ceil (1.5 * c.rate);
        EXPECT_EQ (outReader->lengthInSamples,
                   inReader->lengthInSamples + tail + (c.keepLatency ? latency : 0));

        // Bypass passes the (high-passed) input: the best alignment shows where the latency went.
        juce::AudioBuffer<float> in ((int) inReader->numChannels, (int) inReader->lengthInSamples);
        juce::AudioBuffer<float> out (2, (int) outReader->lengthInSamples);
        inReader->read (&in, 0, in.getNumSamples(), 0, true, true);
        outReader->read (&out, 0, out.getNumSamples(), 0, true, true);
        int bestLag = -1;
        double bestScore = -1.0;
        // The range holds both possible answers, 0 with the latency removed and 632 with it kept,
        // and leaves room above the second. The highest index read, below 12000 + 2 * 632, stays
        // well inside the output.
        for (int lag = 0; lag < 2 * latency; ++lag)
        {
            double score = 0.0;
            // Noise resembles itself only when it is not shifted, so the sum of products has one
            // clear peak at the true lag. A steady tone would give a peak at each period.
            for (int i = 2000; i < 12000; ++i)
                score += in.getSample (0, i) * out.getSample (0, i + lag);
            if (score > bestScore)
                bestScore = score, bestLag = lag;
        }
        // A stereo input is mixed to mono, so compare against channel 0 alone only for mono.
        if (c.channels == 1)
        {
            EXPECT_EQ (bestLag, c.keepLatency ? latency : 0);
        }
        EXPECT_GT (bestScore, 0.0);
    }
}

TEST_F (RendererTest, ReadsFlacAndAiffInputs)
{
    juce::AiffAudioFormat aiff;
    std::vector<juce::AudioFormat*> formats{ &aiff };
#if JUCE_USE_FLAC // the Windows build has no FLAC
    // Declared at function level because the list keeps only its address, which has to stay valid
    // through the loop.
    juce::FlacAudioFormat flac;
    formats.push_back (&flac);
#endif
    for (juce::AudioFormat* format : formats)
    {
        const auto input = folder.getChildFile ("in" + format->getFileExtensions()[0]);
        const auto noise = velquist::test::makeNoise (24000, 0.3f);
        juce::AudioBuffer<float> buffer (1, (int) noise.size());
        buffer.copyFrom (0, 0, noise.data(), (int) noise.size());
        {
            // The writer takes over the stream. Its destructor completes the header and closes the
            // file, so it has to go out of scope before the renderer opens the input.
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format->createWriterFor (new juce::FileOutputStream (input), 44100.0, 1, 16, {}, 0));
            ASSERT_NE (writer, nullptr) << format->getFormatName();
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }

        const auto output = folder.getChildFile ("out.wav");
        const auto result = runRenderer ({ input.getFullPathName(), output.getFullPathName(), "--no-tail" });
        ASSERT_EQ (result.exitCode, 0) << format->getFormatName() << ": " << result.errorOutput;
        auto reader = openReader (output);
        ASSERT_NE (reader, nullptr);
        // Without the tail the output is exactly as long as the input, which also shows that the
        // latency was cut off.
        EXPECT_EQ (reader->lengthInSamples, 24000) << format->getFormatName();
        EXPECT_EQ (reader->sampleRate, 44100.0);
    }
}

TEST_F (RendererTest, DemoWritesTheVoiceItsRenderAndTheTrueNotes)
{
    const auto result = runRenderer ({ "--demo", folder.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.errorOutput;

    auto input = openReader (folder.getChildFile ("demo-input.wav"));
    auto tuned = openReader (folder.getChildFile ("demo-tuned.wav"));
    ASSERT_NE (input, nullptr);
    ASSERT_NE (tuned, nullptr);
    EXPECT_EQ (input->sampleRate, 48000.0);
    EXPECT_EQ (input->numChannels, 1u);
    EXPECT_NEAR ((double) input->lengthInSamples / input->sampleRate, 8.0, 0.5);
    EXPECT_EQ (tuned->numChannels, 2u);

    // The notes are parsed from the written file and not taken from getNotes, so the checks below
    // apply to what a reader of that file gets.
    const auto notes =
        velquist::DemoPhrase::parseGroundTruth (folder.getChildFile ("demo-notes.txt").loadFileAsString());
    ASSERT_EQ (notes.size(), velquist::DemoPhrase::getNotes().size());
    // Indexed by semitone above C: note 60 gives 60 % 12 = 0, which is C and in the scale, while
    // 61 gives 1 and is not.
    const auto cMajor =
        std::array<bool, 12>{ true, false, true, false, true, true, false, true, false, true, false, true };
    for (const auto& note : notes)
    {
        EXPECT_TRUE (cMajor[(size_t) (note.midiNote % 12)]) << note.midiNote;
        // At least 20 cents off leaves something to correct. At most 45 stays below the 50 cents
        // where the neighbouring semitone would be nearer than the intended note.
        EXPECT_GE (std::abs (note.centsOff), 20.0f);
        EXPECT_LE (std::abs (note.centsOff), 45.0f);
    }
}

TEST (DemoPhrase, SingsEachNoteAsFarOffAsItsGroundTruthSays)
{
    constexpr double rate = 48000.0;
    const auto voice = velquist::DemoPhrase::render (rate);
    for (const auto& note : velquist::DemoPhrase::getNotes())
    {
        // Between the scoop and the onset of the vibrato the pitch is steady.
        const int start = (int) ((note.startSeconds + 0.13) * rate);
        // A span of 0.1 s is 4800 samples. The estimator reads up to 686 samples more, about 14
        // ms, so the pitch has to stay steady a little beyond the span itself.
        const int length = (int) (0.1 * rate);
        const double hz = estimateFrequency (voice, start, length, rate);
        // 440 Hz is MIDI note 69, or 6900 cents, and each semitone counts 100. A measured 445 Hz
        // on note 69 comes out about 19.6 cents sharp.
        const double sungCents = 1200.0 * std::log2 (hz / 440.0) + 6900.0 - 100.0 * note.midiNote;
        EXPECT_NEAR (sungCents, note.centsOff, 2.0)
            << "note " << note.midiNote << " at " << note.startSeconds << " s";
    }
}
