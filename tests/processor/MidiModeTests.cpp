/*
 * Drives the whole plugin processor with a 220 Hz sine and MIDI notes, and checks which note the
 * correction aims at while notes are held. A test sets parameters through the fixture, renders a
 * stretch of audio and judges the pitch frames drained after each block. Held notes, parameters
 * and the sample counter live on between renders, so the order of calls within a test matters. The
 * last 20 frames show the settled note, the first ones how it was reached.
 */
#include "processor/ParameterIds.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

namespace
{
namespace id = velquist::ParameterIds;
using velquist::HarmonyMode;
using velquist::PitchFrame;
using velquist::plainChoice;
using velquist::TuneMode;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr float sungHz = 220.0f; // A3, MIDI 57

/** The whole processor at 48 kHz, fed a sine (or silence) block by block, collecting the pitch
    frames that it publishes. */
class MidiModes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Full correction with no humanizing and no retune time lets the tests expect exact notes.
        // The sung A3 is itself in C major, so a voiced lead on another note shows MIDI at work.
        set (id::rootNote, 0.0f);
        set (id::scaleType, 1.0f); // C major
        set (id::amount, 100.0f);
        set (id::humanize, 0.0f);
        set (id::retuneSpeed, 0.0f);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    // Takes plain units: convertTo0to1 maps them to the normalised value that JUCE expects, so a
    // choice is passed as its index. A failed ASSERT leaves only this helper, and the test goes
    // on.
    void set (const char* parameterId, float value)
    {
        auto* parameter = processor.parameters.getParameter (parameterId);
        ASSERT_NE (parameter, nullptr) << parameterId;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** Renders blocks after applying the MIDI events at the start of the first one; returns the
        frames of the estimates made meanwhile. frequencyHz 0 renders silence. */
    std::vector<PitchFrame> render (double seconds, float frequencyHz,
                                    const std::vector<juce::MidiMessage>& events = {})
    {
        juce::MidiBuffer midi;
        for (const auto& event : events)
            midi.addEvent (event, 0);

        std::vector<PitchFrame> frames;
        // Rounded up to whole blocks: 0.1 s is 4800 samples or 18.75 blocks, so 19 are rendered.
        const int blocks = (int) std::ceil (seconds * sampleRate / blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                // The counter runs on across calls, so the sine's phase does not jump between two
                // sung renders.
                const double t = (double) sampleCount++ / sampleRate;
                const auto x = frequencyHz > 0.0f
                                   ? 0.3f * (float) std::sin (2.0 * velquist::test::pi * frequencyHz * t)
                                   : 0.0f;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            processor.processBlock (buffer, midi);
            // Cleared so that the events act once and not again in every later block.
            midi.clear();

            PitchFrame pending[64];
            // Asks until nothing is left, as one call hands over at most 64 frames.
            for (int n; (n = processor.popPitchFrames (pending, 64)) > 0;)
                frames.insert (frames.end(), pending, pending + n);
        }
        return frames;
    }

    static juce::MidiMessage on (int note) { return juce::MidiMessage::noteOn (1, note, (juce::uint8) 100); }
    static juce::MidiMessage off (int note) { return juce::MidiMessage::noteOff (1, note); }

    velquist::VelquistAudioProcessor processor;
    juce::int64 sampleCount = 0;
};

/** The lead of the last frames must sit on a note, with every frame in that span voiced. */
void expectSettledOn (const std::vector<PitchFrame>& frames, int note, float correctedMidi, const char* what)
{
    // Also keeps size() - 20 from wrapping round, since size_t is unsigned.
    ASSERT_GT (frames.size(), 20u) << what;
    for (size_t k = frames.size() - 20; k < frames.size(); ++k)
    {
        ASSERT_TRUE (frames[k].voiced) << what << ", frame " << k;
        EXPECT_EQ (frames[k].noteNumber, note) << what << ", frame " << k;
        EXPECT_NEAR (frames[k].correctedMidi, correctedMidi, 1e-3f) << what << ", frame " << k;
    }
}

TEST_F (MidiModes, FollowTakesLastNoteOnThenLowestHeldThenScaleLock)
{
    set (id::tuneMode, plainChoice (TuneMode::midiFollow));

    expectSettledOn (render (0.2, sungHz), 57, 57.0f, "no notes: scale lock");

    // Retune 0: the very first estimate after each change is already on the new note.
    auto frames = render (0.1, sungHz, { on (60), on (67), on (64) });
    EXPECT_NEAR (frames.front().correctedMidi, 64.0f, 1e-3f) << "first estimate after the note-on";
    expectSettledOn (frames, 64, 64.0f, "C4, G4 then E4 held: the last note-on");

    // 60 and 67 stay held. 67 was struck later, so landing on 60 shows that the choice now goes by
    // pitch.
    frames = render (0.1, sungHz, { off (64) });
    EXPECT_NEAR (frames.front().correctedMidi, 60.0f, 1e-3f) << "first estimate after the note-off";
    expectSettledOn (frames, 60, 60.0f, "E4 released: the lowest held note, not the earlier note-on");

    // Transposition is added after the note is chosen: noteNumber stays 60 while correctedMidi
    // becomes 60 - 12 = 48.
    set (id::transpose, -12.0f);
    expectSettledOn (render (0.1, sungHz), 60, 48.0f, "transposed an octave down");
    set (id::transpose, 0.0f);

    expectSettledOn (render (0.1, sungHz, { off (60), off (67) }), 57, 57.0f, "all released: scale lock");
}

TEST_F (MidiModes, FollowGlidesAndRestartsAfterUnvoicedInput)
{
    set (id::tuneMode, plainChoice (TuneMode::midiFollow));
    set (id::retuneSpeed, 50.0f);
    expectSettledOn (render (0.5, sungHz, { on (60) }), 60, 60.0f, "holding C4");

    // Each estimate covers 1 - exp (-(128 / 48000) / 0.05) of the way to the new note.
    const float fraction = 1.0f - std::exp (-(128.0f / 48000.0f) / 0.05f);
    // C4 is still down, and the glide starts from a settled 60.
    auto frames = render (0.05, sungHz, { on (64) });
    ASSERT_GT (frames.size(), 3u);
    float expected = 60.0f;
    for (size_t k = 0; k < 3; ++k)
    {
        // The fraction is about 0.0519, so the three estimates read about 60.21, 60.40 and 60.59.
        expected += fraction * (64.0f - expected);
        EXPECT_EQ (frames[k].noteNumber, 64);
        EXPECT_NEAR (frames[k].correctedMidi, expected, 1e-3f) << "glide, estimate " << k;
    }

    // Silence: no override, the target is the quantizer's default record.
    frames = render (0.2, 0.0f);
    const auto& quiet = frames.back();
    EXPECT_FALSE (quiet.voiced);
    // Both notes are still held and E4 came last, so 64 here would mean that silent input still
    // followed MIDI.
    EXPECT_EQ (quiet.noteNumber, 60);
    EXPECT_FLOAT_EQ (quiet.correctedMidi, 60.0f);

    // Voice back, E4 still held: the first voiced estimate lands on E4 without gliding.
    frames = render (0.2, sungHz);
    // The first frames may still be unvoiced, so the search skips them. A glide from 60 would read
    // about 60.21 here instead of 64.
    const auto firstVoiced =
        std::find_if (frames.begin(), frames.end(), [] (const auto& f) { return f.voiced; });
    ASSERT_NE (firstVoiced, frames.end());
    EXPECT_EQ (firstVoiced->noteNumber, 64);
    EXPECT_NEAR (firstVoiced->correctedMidi, 64.0f, 1e-3f) << "first voiced estimate after silence";
}

TEST_F (MidiModes, FollowKeepsHarmonyModeOfScaleLockPitch)
{
    set (id::tuneMode, plainChoice (TuneMode::midiFollow));
    set (id::harmonyMode, plainChoice (HarmonyMode::duet3rd)); // A3 in C major gives C4
    const auto frames = render (0.2, sungHz, { on (64) });
    expectSettledOn (frames, 64, 64.0f, "following E4");
    EXPECT_EQ (frames.back().harmonyCount, 1);
    // Built on E4, the third in C major would be G4, 67.
    EXPECT_NEAR (frames.back().harmonyMidi[0], 60.0f, 1e-3f) << "a third above the sung A3, not above E4";
}

TEST_F (MidiModes, VocoderSingsHeldNotes)
{
    set (id::tuneMode, plainChoice (TuneMode::midiVocoder));
    set (id::harmonyMode, plainChoice (HarmonyMode::triadWide)); // discarded while notes are held
    set (id::harmonyWidth, 50.0f);

    // Played out of order to show that the notes are sorted: the lead takes 60, the harmonies 64
    // and 67.
    auto frames = render (0.2, sungHz, { on (67), on (60), on (64) });
    expectSettledOn (frames, 60, 60.0f, "C4, E4, G4: lead on the lowest");
    EXPECT_EQ (frames.back().harmonyCount, 2);
    EXPECT_NEAR (frames.back().harmonyMidi[0], 64.0f, 1e-3f);
    EXPECT_NEAR (frames.back().harmonyMidi[1], 67.0f, 1e-3f);
    EXPECT_EQ (frames.back().harmonyMidi[2], 0.0f);
    // The target keeps the table pans; the width scales only the copies handed to the shifter.
    const auto& target = processor.getCurrentTarget();
    // At a width of 50, pans scaled in place would not match these values.
    EXPECT_FLOAT_EQ (target.harmonyPan[0], -0.65f);
    EXPECT_FLOAT_EQ (target.harmonyPan[1], 0.65f);

    set (id::transpose, 2.0f);
    frames = render (0.2, sungHz, { on (71), on (74) });
    expectSettledOn (frames, 60, 62.0f, "five held notes, transposed: lead");
    EXPECT_EQ (frames.back().harmonyCount, 3) << "only four of five held notes sing";
    // Held are 60, 64, 67, 71 and 74. The four lowest sing with 2 added, so 71 gives 73 and 74 is
    // left out.
    EXPECT_NEAR (frames.back().harmonyMidi[0], 66.0f, 1e-3f);
    EXPECT_NEAR (frames.back().harmonyMidi[1], 69.0f, 1e-3f);
    EXPECT_NEAR (frames.back().harmonyMidi[2], 73.0f, 1e-3f);
    EXPECT_FLOAT_EQ (processor.getCurrentTarget().harmonyPan[2], 0.0f);
    set (id::transpose, 0.0f);

    // Only 74 stays down, so a note that was held but not sung must still have been remembered.
    frames = render (0.2, sungHz, { off (60), off (64), off (67), off (71) });
    expectSettledOn (frames, 74, 74.0f, "one held note");
    EXPECT_EQ (frames.back().harmonyCount, 0) << "a single held note has no harmony, whatever the mode";

    frames = render (0.2, 0.0f);
    EXPECT_FALSE (frames.back().voiced);
    EXPECT_EQ (frames.back().noteNumber, 60) << "unvoiced: the default record, no override";
    EXPECT_EQ (frames.back().harmonyCount, 0);
}

} // namespace
