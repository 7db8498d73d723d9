/*
 * Tests the pitch report from its arithmetic up to the text the renderer prints. For audio,
 * analyse first makes pitch frames, which summarise then judges against a scale and
 * compareWithNotes against timed notes. The lower tests call these functions directly on
 * synthesised singing whose error is known in advance; the last one starts the renderer as a
 * separate process and reads the figures back out of its output.
 */
#include "AudioFiles.h"
#include "DemoPhrase.h"
#include "OfflineRenderer.h"
#include "ParameterText.h"
#include "PitchReport.h"
#include "VoiceSynth.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/RendererRun.h"

#include <gtest/gtest.h>

namespace
{
using namespace velquist;

// Indexed by semitones above C, so entry 9 is A; a true entry belongs to the scale.
constexpr std::array<bool, 12> cMajor{ true,  false, true,  false, true,  true,
                                       false, true,  false, true,  false, true };

TEST (PitchReport, DistanceFromTheNearestScaleNote)
{
    // The braces set every entry to false, which leaves A as the only note. With one note per
    // octave the nearest one can be up to 600 cents away, so the octaves above and below must both
    // be considered.
    std::array<bool, 12> aOnly{};
    aOnly[9] = true;
    const struct
    {
        double hz;
        const std::array<bool, 12>& mask;
        double cents;
    } cases[] = {
        { 440.0, cMajor, 0.0 },
        { 450.0, cMajor, 1200.0 * std::log2 (450.0 / 440.0) },
        { 466.1638, cMajor, 100.0 }, // A#4: a semitone from A and from B
        { 261.6256 * std::pow (2.0, 0.3 / 12.0), cMajor, 30.0 },
        { 55.0 * std::pow (2.0, -4.0 / 12.0), aOnly, 400.0 }, // F1: four semitones below A1
        { 880.0 * std::pow (2.0, 7.0 / 12.0), aOnly, 500.0 }, // E6: five semitones below A6
    };
    for (const auto& c : cases)
        EXPECT_NEAR (PitchReport::centsFromScale (c.hz, c.mask), c.cents, 1.0e-3) << c.hz << " Hz";
    EXPECT_EQ (PitchReport::scaleText (cMajor), "C D E F G A B");
}

TEST (PitchReport, SummarisesVoicedShareAndDistanceOfAVowel)
{
    // 0.5 s of silence, then 1 s of a vowel 30 cents above E4.
    constexpr double rate = 48000.0;
    const int silence = 24000, sung = 48000;
    VoiceSynth synth (rate, 5);
    const auto vowel =
        synth.render (std::vector<float> ((size_t) sung, (float) (329.6276 * std::pow (2.0, 0.3 / 12.0))),
                      std::vector<float> ((size_t) sung, 0.3f), VoiceSynth::Vowel::E);
    juce::AudioBuffer<float> audio (2, silence + sung);
    // A new AudioBuffer holds undefined samples; without this the leading half second would not be
    // silent.
    audio.clear();
    for (int c = 0; c < 2; ++c)
        audio.copyFrom (c, silence, vowel.data(), sung);

    const auto frames = PitchReport::analyse (audio, rate);
    const auto summary = PitchReport::summarise (frames, cMajor);
    // Frames whose centre lies in the vowel, out of all frames.
    const double frame = 0.046 * rate;
    // A frame is 0.046 * 48000 = 2208 samples and must fit in the buffer, so centres stop half a
    // frame before the end of the vowel. That gives (48000 - 1104) / (72000 - 2208) = 0.672.
    const double expectedShare = (sung - frame / 2.0) / (silence + sung - frame);
    EXPECT_NEAR (summary.voicedShare, expectedShare, 0.02);
    EXPECT_NEAR (summary.medianCentsFromScale, 30.0, 0.5);

    const std::vector<DemoPhrase::Note> notes{ { 0.5, 1.5, 64, 30.0f, false, VoiceSynth::Vowel::E } };
    // Tolerances of 31 here and 29 below enclose the sung error of 30 cents: every steady frame
    // passes the first and none passes the second.
    const auto accuracy = PitchReport::compareWithNotes (frames, notes, 31.0);
    EXPECT_EQ (accuracy.framesWithin, accuracy.steadyFrames);
    EXPECT_NEAR (accuracy.medianCents, 30.0, 0.5);
    EXPECT_EQ (PitchReport::compareWithNotes (frames, notes, 29.0).framesWithin, 0);
    const auto late = PitchReport::compareWithNotes (frames, notes, 31.0, 0.3);
    EXPECT_LT (late.steadyFrames, accuracy.steadyFrames) << "a delay moves frames out of the note";
}

TEST (PitchReport, DemoLandsOnItsIntendedNotes)
{
    // The demo as the renderer makes it: the plug-in's defaults in C major, effects included.
    constexpr double rate = 48000.0;
    const auto voice = DemoPhrase::render (rate);
    juce::AudioBuffer<float> input (1, (int) voice.size());
    input.copyFrom (0, 0, voice.data(), (int) voice.size());

    VelquistAudioProcessor processor;
    ASSERT_TRUE (setParameterFromText (processor, "scaleType", "Major").isEmpty());
    OfflineRenderer renderer (processor, {});
    const auto output = renderer.render (input, rate);

    const auto before =
        PitchReport::compareWithNotes (PitchReport::analyse (input, rate), DemoPhrase::getNotes());
    const auto after = PitchReport::compareWithNotes (
        PitchReport::analyse (output, rate, input.getNumSamples()), DemoPhrase::getNotes());
    // The share means little over a handful of frames, so the test stops here unless enough were
    // measured.
    ASSERT_GT (after.steadyFrames, 300);
    EXPECT_GE (after.share, 0.9) << "steady voiced frames within 10 cents of the intended note; median "
                                 << after.medianCents << " cents";
    // Shows that the tuning earned the result: an input already on its notes would pass the check
    // above untreated.
    EXPECT_LT (before.share, 0.2) << "the demo is sung off its notes";
}

juce::String runRenderer (const juce::StringArray& arguments, int& exitCode)
{
    const auto run =
        test::runRenderer (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr, 60000);
    exitCode = run.exitCode;
    return run.text;
}

/** The last figure of a report line such as "  output  out.wav   98.0 %   1.2": the median. */
double medianCentsOnLine (const juce::String& report, const juce::String& label)
{
    for (const auto& line : juce::StringArray::fromLines (report))
    {
        // Columns are padded with runs of spaces, which split into empty tokens. With those
        // removed, the example gives output, out.wav, 98.0, %, 1.2, and the last token is the
        // median even if the file name contains spaces.
        auto tokens = juce::StringArray::fromTokens (line, " ", "");
        tokens.removeEmptyStrings();
        if (tokens.size() > 1 && tokens[0] == label)
            return tokens[tokens.size() - 1].getDoubleValue();
    }
    return -1.0;
}

TEST (PitchReport, RendererPrintsItForADemoAndForAFile)
{
    const auto folder = juce::File::createTempFile ("velquist-report-test");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    int exitCode = 0;
    auto text = runRenderer ({ "--demo", folder.getFullPathName(), "--report" }, exitCode);
    ASSERT_EQ (exitCode, 0) << text;
    EXPECT_TRUE (text.contains ("demo-input.wav") && text.contains ("demo-tuned.wav")) << text;
    EXPECT_TRUE (text.contains ("intended notes")) << text;
    EXPECT_GT (medianCentsOnLine (text, "input"), 20.0) << text;
    EXPECT_LT (medianCentsOnLine (text, "output"), 5.0) << text;

    constexpr double rate = 44100.0;
    VoiceSynth synth (rate, 2);
    const auto vowel = synth.render (std::vector<float> (44100, 450.0f), std::vector<float> (44100, 0.3f),
                                     VoiceSynth::Vowel::A);
    juce::AudioBuffer<float> buffer (1, (int) vowel.size());
    buffer.copyFrom (0, 0, vowel.data(), (int) vowel.size());
    const auto input = folder.getChildFile ("vowel.wav");
    ASSERT_TRUE (writeWavFile (input, buffer, rate, 24).isEmpty());

    // With amount at 100 and humanize and the three effects at 0, little is left to pull the
    // output off the note, hence the limit of 1 cent below, against 5 for the demo.
    text =
        runRenderer ({ input.getFullPathName(), folder.getChildFile ("tuned.wav").getFullPathName(),
                       "--report", "--keep-latency", "--set", "scaleType=Major", "--set", "amount=100",
                       "--set", "humanize=0", "--set", "reverb=0", "--set", "delay=0", "--set", "doubler=0" },
                     exitCode);
    ASSERT_EQ (exitCode, 0) << text;
    EXPECT_FALSE (text.contains ("intended notes")) << "only the demo has true notes";
    // 450 Hz is 1200 * log2 (450 / 440) = 38.9 cents above A4, the nearest C major note.
    EXPECT_NEAR (medianCentsOnLine (text, "input"), 38.9, 0.5) << text;
    EXPECT_LT (medianCentsOnLine (text, "output"), 1.0) << text;

    folder.deleteRecursively();
}

} // namespace
