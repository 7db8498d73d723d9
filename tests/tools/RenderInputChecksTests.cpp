// The renderer reads only what an input file holds, and refuses what it cannot render truly.

#include "ReferencePitchEstimator.h"
#include "dsp/SampleRates.h"
#include "support/CraftedAudioFiles.h"
#include "support/RendererRun.h"

#include <gtest/gtest.h>

namespace velquist
{
namespace
{

// Writes damaged or unusual files into the scratch folder and renders them; the tests compare the
// number of frames that came out or the message the renderer printed.
class RenderInputChecks : public test::ScratchFolder
{
protected:
    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    // Looks the name up in the list of crafted files and writes its bytes into the scratch folder.
    // An unknown name records a failure and gives an empty File instead of ending the test.
    juce::File crafted (const juce::String& name)
    {
        for (const auto& file : test::hostileAudioFiles())
            if (file.name == name)
                return write (name, file.bytes);
        ADD_FAILURE() << "no crafted file " << name;
        return {};
    }

    /** Frames of the render of file, or -1 when it failed. */
    int renderedFrames (const juce::File& file, juce::String* errorText = nullptr)
    {
        // Named after the input, so renders of differently named files do not share an output.
        const auto output = folder.getChildFile (file.getFileNameWithoutExtension() + "-out.wav");
        const auto run = test::runRenderer ({ file.getFullPathName(), output.getFullPathName() },
                                            juce::ChildProcess::wantStdErr, 60000);
        if (errorText != nullptr)
            *errorText = run.text;
        if (run.exitCode != 0)
            return -1;
        const auto audio = test::readAudio (output);
        return audio ? audio->getNumSamples() : -1;
    }
};

// The right length is measured rather than computed: a file with a correct header and the same
// audio is rendered first, and the crafted file must give the same frame count. Whatever the
// renderer adds or drops then affects both alike.
TEST_F (RenderInputChecks, AHeaderThatClaimsMoreOrNothingIsReadToTheFileEndWithAWarning)
{
    const auto tone = test::toneSamples (1000, 48000.0);
    const auto quarterSecond = test::toneSamples (12000, 48000.0);
    // The warnings count samples per channel: the stereo file has 500 in each of its two channels
    // and its warning says 500.
    const struct
    {
        const char* name;
        juce::MemoryBlock truthful;
        const char* warning;
    } cases[] = {
        { "claims-4-gib.wav", test::craftedWav (tone, 48000), "the header claims 2147483647 samples" },
        { "claims-2-gib.wav", test::craftedWav (tone, 48000), "but the file holds 1000" },
        { "claims-1-gib.wav", test::craftedWav (tone, 48000), "but the file holds 1000" },
        { "stereo-claims-more.wav", test::craftedWav (test::toneSamples (500, 48000.0, 2), 48000, 2),
          "but the file holds 500" },
        { "claims-nothing.wav", test::craftedWav (quarterSecond, 48000), "the header claims no audio" },
        { "rf64-claims-an-exabyte.wav", test::craftedWav (tone, 48000), "but the file holds 1000" },
        { "aiff-claims-more.aiff", test::craftedAiff (tone), "but the file holds 1000" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A name of its own per case: on Windows a program that has just ended may still hold the
        // previous case's files for a moment.
        const int expected = renderedFrames (write ("truthful-" + juce::String (c.name), c.truthful));
        // Needed because -1 stands for failure: two failed renders would compare equal.
        ASSERT_GT (expected, 0);
        juce::String text;
        EXPECT_EQ (renderedFrames (crafted (c.name), &text), expected) << text;
        EXPECT_TRUE (text.startsWith ("velquist-render: warning: ") && text.contains (c.warning)) << text;
    }
}

TEST_F (RenderInputChecks, FilesWithoutAudioOrAtRatesTheProcessorDoesNotServeAreRefused)
{
    // The casts print the limits as whole numbers. The wording makes the lower limit exclusive and
    // the upper one inclusive.
    const auto range = "outside the supported range (above " +
                       juce::String ((juce::int64) lowestServedSampleRate) + " Hz, up to " +
                       juce::String ((juce::int64) highestServedSampleRate) + " Hz)";
    // An existing file of zero bytes, so this is not the missing-file error.
    ASSERT_TRUE (folder.getChildFile ("empty.wav").create().wasOk());
    const struct
    {
        const char* name;
        juce::String expected;
    } cases[] = {
        { "empty.wav", "the file is empty" },
        { "header-only.wav", "it holds no audio" },
        { "rate-1.wav", "its sample rate of 1 Hz is " + range },
        { "rate-4000.wav", "its sample rate of 4000 Hz is " + range },
        { "rate-1300000.wav", "its sample rate of 1300000 Hz is " + range },
        { "rate-max.wav", "its sample rate of 2147483647 Hz is " + range },
        { "cue-claims-2-gib.wav", "its header is damaged (the \"cue\" chunk claims more than the file holds)" },
        { "second-fmt-claims-19714-channels.wav", "it has 19714 channels" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input =
            juce::String (c.name) == "empty.wav" ? folder.getChildFile (c.name) : crafted (c.name);
        const auto run = test::runRenderer ({ input.getFullPathName(), path ("out.wav") },
                                            juce::ChildProcess::wantStdErr, 60000);
        EXPECT_EQ (run.exitCode, 1) << run.ending();
        EXPECT_TRUE (run.text.startsWith ("velquist-render: error: cannot ") &&
                     run.text.contains (c.expected))
            << run.text;
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
    }
}

TEST_F (RenderInputChecks, TheReportFinishesOnSamplesItCannotMeasure)
{
    juce::AudioBuffer<float> take (1, 48000);
    for (int i = 0; i < take.getNumSamples(); ++i)
        take.setSample (
            0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0));
    // A hundred samples, about 2 ms, alternating in sign far outside the normal range of -1 to 1.
    for (int i = 20000; i < 20100; ++i)
        take.setSample (0, i, i % 2 == 0 ? 1.0e17f : -1.0e17f);
    const auto input = folder.getChildFile ("burst.wav");
    // Written as 32-bit float, which keeps values beyond 1; an integer format would clip the
    // burst.
    ASSERT_EQ (writeWavFile (input, take, 48000.0, 32), "");
    const auto run = test::runRenderer ({ input.getFullPathName(), path ("out.wav"), "--report" },
                                        juce::ChildProcess::wantStdOut, 60000);
    // A report that never ended would be stopped after 60 s and give a non-zero exit code.
    EXPECT_EQ (run.exitCode, 0) << run.ending();
    EXPECT_TRUE (run.text.contains ("pitch report")) << run.text;
}

TEST (ReferencePitchEstimatorLimits, FramesItCannotMeasureAreUnvoicedAndTheRestStillMeasured)
{
    constexpr double rate = 48000.0;
    const ReferencePitchEstimator estimator (rate);
    // Three bursts are finite and two are not. In float arithmetic the square of 1e17 still fits
    // (1e34), while those of 1e30 and 3e38 pass the maximum of about 3.4e38.
    for (const float spoiler : { 1.0e17f, 1.0e30f, std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), 3.0e38f })
    {
        SCOPED_TRACE (spoiler);
        std::vector<float> signal (48000);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] =
                0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) i / rate);
        for (size_t i = 20000; i < 20100; ++i)
            signal[i] = i % 2 == 0 ? spoiler : -spoiler;
        const auto frames = estimator.analyse (signal.data(), (int) signal.size());
        // With no frames the loop below would check nothing.
        ASSERT_FALSE (frames.empty());
        for (const auto& frame : frames)
        {
            // True when the frame reaches the burst: 20050 is the burst's middle, half a frame is
            // the reach to either side of the frame's centre, and 60 covers half the burst (50)
            // plus 10 samples to spare.
            const bool touchesBurst =
                std::abs (frame.timeSeconds * rate - 20050.0) < 0.5 * estimator.getFrameLength() + 60;
            // Finite bursts leave the frames they touch unchecked, since these may or may not
            // yield a pitch.
            if (touchesBurst && !std::isfinite (spoiler))
            {
                EXPECT_FALSE (frame.voiced) << frame.timeSeconds;
            }
            else if (!touchesBurst)
            {
                // 0.5 Hz at 220 Hz is about 4 cents; the check shows that the burst does not
                // spread beyond the frames it touches.
                EXPECT_NEAR (frame.frequencyHz, 220.0, 0.5) << frame.timeSeconds;
            }
        }
    }
}

} // namespace
} // namespace velquist
