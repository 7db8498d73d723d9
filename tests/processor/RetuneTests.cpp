/*
 * Sends synthetic vowels and noise through the complete processor and measures the pitch, level
 * and stereo balance of what comes out. A test builds its input, sets up a Retuner through chained
 * calls and calls render() last, because that prepares the processor and then feeds it block by
 * block. The output comes back shifted by the latency and cut to the input's length, so the same
 * seconds can be taken from both. Where a harmony voice or the effect of the mix is wanted alone,
 * two renders are subtracted. The windows for pitch and level leave out the start, with its
 * fade-in and settling.
 */
#include "ReferencePitchEstimator.h"
#include "VoiceSynth.h"
#include "processor/ParameterIds.h"
#include "support/ProcessorHarness.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using namespace velquist;
namespace id = ParameterIds;

// Equal temperament around A4, note 69. Fractions are allowed and count as hundredths of a
// semitone: 57.3 is A3 plus 30 cents, 220 x 2^(0.3 / 12) = 223.8 Hz.
double midiToHz (double midi)
{
    return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
}

// Positive when hz lies above the reference; 100 cents make a semitone and 1200 an octave. 450 Hz
// against 440 Hz gives 38.9. Both frequencies must be above zero for the logarithm to be finite.
double centsBetween (double hz, double referenceHz)
{
    return 1200.0 * std::log2 (hz / referenceHz);
}

/** A steady sung vowel with a short fade-in. */
std::vector<float> makeVowel (double rate, double hz, double seconds,
                              VoiceSynth::Vowel vowel = VoiceSynth::Vowel::A)
{
    const auto length = (size_t) (seconds * rate);
    std::vector<float> pitch (length, (float) hz), amplitude (length, 0.3f);
    // At 48000 Hz the ramp covers 960 samples, and sample 480 gets half the level, 0.15. The
    // second condition keeps a voice shorter than 20 ms inside its vector.
    for (size_t i = 0; i < (size_t) (0.02 * rate) && i < length; ++i)
        amplitude[i] = 0.3f * (float) i / (float) (0.02 * rate);
    VoiceSynth synth (rate, 11);
    return synth.render (pitch, amplitude, vowel);
}

/** The whole processor with the effects off, as a host would run it, with MIDI notes held from
    the first block on. */
struct Retuner
{
    explicit Retuner (double rate = 48000.0, bool lowLatency = true)
        : harness (1, 2, rate, 256)
    {
        // Effects would change the level and add sound of their own, which the level checks and
        // the subtracted renders would then count as part of the voice.
        harness.turnEffectsOff();
        harness.setParameter (id::scaleType, 1.0f); // C major
        harness.setParameter (id::lowLatency, lowLatency ? 1.0f : 0.0f);
    }

    /** Exact correction: the voice goes straight onto the note. */
    Retuner& exact()
    {
        // A set() call chained after exact() overrides the value given here, which is how one test
        // takes the amount back to 0 while keeping the other two settings.
        harness.setParameter (id::amount, 100.0f);
        harness.setParameter (id::humanize, 0.0f);
        harness.setParameter (id::retuneSpeed, 0.0f);
        return *this;
    }

    // Values are in the parameter's own units, such as 12 semitones or 100 for a full mix.
    // Returning the object lets calls be chained up to render().
    Retuner& set (const char* parameterId, float value)
    {
        harness.setParameter (parameterId, value);
        return *this;
    }

    /** Left and right outputs, with the latency taken off so that they line up with the input. */
    std::array<std::vector<float>, 2> render (const std::vector<float>& input,
                                              const std::vector<int>& heldNotes = {})
    {
        // All settings have to be made before this point, because the latency read below is taken
        // once and used to align the whole render.
        harness.prepare();
        auto& processor = harness.processor;
        latency = processor.getLatencySamples();
        const int block = harness.blockSize;
        const int length = (int) input.size();
        std::array<std::vector<float>, 2> out;
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // Each note-on sits on the first sample of the first block. No note-off is ever sent, so
        // the notes stay held to the end of the render.
        for (int note : heldNotes)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

        // Running on past the input by the latency lets the last input samples come out of the
        // processor. The final block may overshoot, and the index check below drops the surplus.
        for (int start = 0; start < length + latency; start += block)
        {
            // The buffer still holds the previous block's output. Clearing it keeps that from
            // being fed back in, and gives silence once the input has run out.
            buffer.clear();
            for (int i = 0; i < block && start + i < length; ++i)
                buffer.setSample (0, i, input[(size_t) (start + i)]);
            processor.processBlock (buffer, midi);
            // Without this the same note-ons would be sent again with every block.
            midi.clear();
            // Output sample start + i belongs to input sample start + i - latency. With a latency
            // of 300, the block at 0 keeps nothing and the block at 256 keeps samples from i = 44
            // on, the first of which becomes output sample 0. Both channels end up exactly as long
            // as the input.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    if (start + i >= latency && start + i - latency < length)
                        out[(size_t) c].push_back (buffer.getSample (c, i));
        }
        return out;
    }

    test::ProcessorHarness harness;
    int latency = 0;
};

// Takes the seconds from start up to, but not including, end. An end beyond the signal is cut to
// its size, but start is not limited, so it must lie within the signal. At 48000 Hz, 0.3 to 1.5 s
// gives samples 14400 to 71999.
std::vector<float> spanOf (const std::vector<float>& signal, double rate, double start, double end)
{
    const auto first = (std::ptrdiff_t) (start * rate);
    const auto last = (std::ptrdiff_t) std::min ((double) signal.size(), end * rate);
    return { signal.begin() + first, signal.begin() + last };
}

// The median of the estimates over the span is used, so a few stray ones do not move the result as
// they would move a mean.
float pitchOver (const std::vector<float>& signal, double rate, double start, double end)
{
    const auto span = spanOf (signal, rate, start, end);
    const ReferencePitchEstimator estimator (rate);
    return ReferencePitchEstimator::medianFrequency (estimator.analyse (span.data(), (int) span.size()), 0.0,
                                                     1.0e9);
}

// Compares the same seconds of both signals, which works because render() has removed the latency.
// The input is the divisor, so its span must hold sound.
double levelChangeDb (const std::vector<float>& output, const std::vector<float>& input, double rate,
                      double start, double end)
{
    const auto a = spanOf (output, rate, start, end);
    const auto b = spanOf (input, rate, start, end);
    return test::toDb (test::rmsOf (a.data(), (int) a.size()) / test::rmsOf (b.data(), (int) b.size()));
}

// Subtracts sample by sample over the length of a, so b must be at least as long. Renders of one
// input satisfy this, since each is cut to that input's length.
std::vector<float> difference (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> d (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

//==============================================================================
TEST (Retune, VowelSungAt450HzComesOutAt440)
{
    const struct
    {
        double rate;
        bool lowLatency;
    } cases[] = { { 48000.0, true }, { 48000.0, false }, { 44100.0, true }, { 96000.0, false } };
    for (const auto& c : cases)
    {
        const auto voice = makeVowel (c.rate, 450.0, 1.5);
        Retuner retuner (c.rate, c.lowLatency);
        const auto out = retuner.exact().render (voice);
        // 450 Hz is 38.9 cents above A4, less than half a semitone, so A4 is the nearest note and
        // 440 Hz the target. An uncorrected voice would miss the 3 cent tolerance by far.
        const float hz = pitchOver (out[0], c.rate, 0.3, 1.5);
        EXPECT_NEAR (centsBetween (hz, 440.0), 0.0, 3.0)
            << "measured " << hz << " Hz at " << c.rate << " Hz, "
            << (c.lowLatency ? "low latency" : "normal");
        EXPECT_NEAR (levelChangeDb (out[0], voice, c.rate, 0.3, 1.5), 0.0, 1.5) << "level change in dB";
        EXPECT_EQ (out[0], out[1]) << "the lead is the same on both sides";
    }
}

// The detector's 60 Hz floor holds at every served rate: low voices are corrected at the
// highest rates too, and 8000 Hz is served at its own rate, not taken for 48000.
TEST (Retune, LowAndHighVoicesAreCorrectedAtEveryServedRate)
{
    // The target is the nearest note of C major, not the nearest semitone. 41.7 is closest to 42,
    // but F sharp is not in the scale; F at 41 is 0.7 away and G at 43 is 1.3 away, so it goes
    // down. By the same rule 42.3 goes up to 43. The lowest voice, 39.7, is about 81 Hz.
    const struct
    {
        double rate;
        double sungMidi, noteMidi; // C major
    } cases[] = { { 8000.0, 57.3, 57.0 },   { 8000.0, 40.7, 41.0 },   { 22050.0, 40.7, 41.0 },
                  { 96000.0, 40.7, 41.0 },  { 176400.0, 39.7, 40.0 }, { 176400.0, 41.7, 41.0 },
                  { 192000.0, 40.7, 41.0 }, { 192000.0, 42.3, 43.0 }, { 192000.0, 69.4, 69.0 } };
    for (const auto& c : cases)
    {
        const auto voice = makeVowel (c.rate, midiToHz (c.sungMidi), 1.2);
        Retuner retuner (c.rate);
        const auto out = retuner.exact().render (voice);
        const float hz = pitchOver (out[0], c.rate, 0.3, 1.2);
        EXPECT_NEAR (centsBetween (hz, midiToHz (c.noteMidi)), 0.0, 5.0)
            << midiToHz (c.sungMidi) << " Hz sung at " << c.rate << " Hz: measured " << hz << " Hz";
    }
}

TEST (Retune, OffNotesSettleOnTheirNotesAtDefaultSettings)
{
    constexpr double rate = 48000.0;
    const struct
    {
        int note;
        double centsOff;
        VoiceSynth::Vowel vowel;
    } cases[] = {
        { 64, 32.0, VoiceSynth::Vowel::A }, { 67, -28.0, VoiceSynth::Vowel::O },
        { 69, 41.0, VoiceSynth::Vowel::A }, { 62, -44.0, VoiceSynth::Vowel::E },
        { 60, 25.0, VoiceSynth::Vowel::U }, { 59, -38.0, VoiceSynth::Vowel::I },
        { 72, 20.0, VoiceSynth::Vowel::E }, { 55, 45.0, VoiceSynth::Vowel::O },
    };
    for (const auto& c : cases)
    {
        // The offset is in cents and midiToHz counts semitones, hence the 0.01: note 64 with 32
        // cents is sung at 64.32. Each note is in C major and each offset is below 50 cents, so
        // the written note is also the nearest one.
        const auto voice = makeVowel (rate, midiToHz (c.note + 0.01 * c.centsOff), 1.2, c.vowel);
        Retuner retuner (rate);
        const auto out = retuner.render (voice); // the plug-in's defaults, C major
        const float hz = pitchOver (out[0], rate, 0.4, 1.2);
        EXPECT_NEAR (centsBetween (hz, midiToHz (c.note)), 0.0, 5.0)
            << "note " << c.note << " sung " << c.centsOff << " cents off came out at " << hz << " Hz";
        EXPECT_NEAR (levelChangeDb (out[0], voice, rate, 0.4, 1.2), 0.0, 1.5) << "note " << c.note;
    }
}

TEST (Retune, TransposedShiftsLandOnTheirNotes)
{
    constexpr double rate = 48000.0;
    const auto voice = makeVowel (rate, midiToHz (57.3), 1.5); // A3, 30 cents sharp
    for (const bool lowLatency : { true, false })
        for (const int semitones : { -12, -7, 7, 12 })
        {
            Retuner retuner (rate, lowLatency);
            const auto out = retuner.exact().set (id::transpose, (float) semitones).render (voice);
            const float hz = pitchOver (out[0], rate, 0.3, 1.5);
            // The correction and the transposition must both show. At +7 the target is note 64, so
            // a voice that was moved but not corrected would land at 64.3 and miss by 30 cents.
            EXPECT_NEAR (centsBetween (hz, midiToHz (57 + semitones)), 0.0, 5.0)
                << "transpose " << semitones << ", " << (lowLatency ? "low latency" : "normal") << ": " << hz
                << " Hz";
            if (semitones == -12)
            {
                EXPECT_NEAR (levelChangeDb (out[0], voice, rate, 0.3, 1.5), 0.0, 1.5) << "an octave down";
            }
        }
}

// A3 then A4, the leap sung within 5 ms: the detector must follow it up, or the transposed
// lead stays an octave low for the whole second note.
TEST (Retune, OctaveLeapUpIsFollowedThroughTheTransposition)
{
    constexpr double rate = 48000.0;
    const auto length = (size_t) (1.2 * rate), leap = (size_t) (0.6 * rate), ramp = (size_t) (0.005 * rate);
    for (const auto vowel : { VoiceSynth::Vowel::A, VoiceSynth::Vowel::E, VoiceSynth::Vowel::I,
                              VoiceSynth::Vowel::O, VoiceSynth::Vowel::U })
    {
        // makeVowel holds a single pitch, so the leaping voice is built here with the same level
        // and fade-in.
        std::vector<float> pitch (length), amplitude (length, 0.3f);
        // The exponent is 0 before the leap and 1 after the ramp of 240 samples, giving 220 Hz and
        // then 440 Hz; halfway up it is 0.5, or 311 Hz. The cast to double matters: in unsigned
        // arithmetic i - leap would wrap to a huge number before the leap, and the limit would
        // turn it into 1.
        for (size_t i = 0; i < length; ++i)
            pitch[i] = (float) (220.0 * std::pow (2.0, juce::jlimit (0.0, 1.0, ((double) i - leap) / ramp)));
        for (size_t i = 0; i < (size_t) (0.02 * rate); ++i)
            amplitude[i] = 0.3f * (float) i / (float) (0.02 * rate);
        VoiceSynth synth (rate, 11);
        const auto voice = synth.render (pitch, amplitude, vowel);

        Retuner retuner (rate);
        const auto out = retuner.exact().set (id::transpose, 12.0f).render (voice);
        const float first = pitchOver (out[0], rate, 0.2, 0.6);
        // The window opens about 95 ms after the ramp has ended. A detector that stayed an octave
        // low would give 440 Hz here instead of 880, an error of 1200 cents.
        const float second = pitchOver (out[0], rate, 0.7, 1.2);
        EXPECT_NEAR (centsBetween (first, 440.0), 0.0, 10.0)
            << "vowel " << (int) vowel << ": " << first << " Hz";
        EXPECT_NEAR (centsBetween (second, 880.0), 0.0, 10.0)
            << "vowel " << (int) vowel << ": " << second << " Hz";
    }
}

//==============================================================================
TEST (Retune, WetFadesToDryWhereThereIsNothingToCorrect)
{
    // With mix 0 the lead is the dry voice; wherever correction is not active, mix 100 must give
    // the same output.
    constexpr double rate = 48000.0;
    const auto vowel = makeVowel (rate, 450.0, 1.2);
    const auto noise = test::makeNoise ((int) (1.2 * rate), 0.2f, 3);
    auto hissInVowel = makeVowel (rate, 450.0, 1.2);
    const auto hiss = test::makeNoise ((int) (0.2 * rate), 0.2f, 8);
    // The hiss replaces the vowel from 0.6 to 0.8 s. Its case is measured from 0.63 s, which
    // leaves the correction 30 ms to fade out.
    std::copy (hiss.begin(), hiss.end(), hissInVowel.begin() + (int) (0.6 * rate));

    const struct
    {
        const char* what;
        const std::vector<float>* input;
        float amount;
        double start, end;
    } cases[] = {
        { "correction amount 0: the target is the detected pitch", &vowel, 0.0f, 0.3, 1.2 },
        { "unvoiced noise", &noise, 100.0f, 0.1, 1.2 },
        { "a hiss inside a corrected vowel", &hissInVowel, 100.0f, 0.63, 0.8 },
    };
    for (const auto& c : cases)
    {
        // Each render gets a processor of its own, so nothing carries over from the dry run to the
        // wet one. The left channel is returned by value, because the array it comes from is gone
        // once the call ends.
        auto render = [&] (float mix)
        {
            Retuner retuner (rate);
            return retuner.exact().set (id::amount, c.amount).set (id::mix, mix).render (*c.input)[0];
        };
        const auto dry = render (0.0f);
        const auto wet = render (100.0f);
        const auto diff = difference (wet, dry);
        const auto residual = spanOf (diff, rate, c.start, c.end);
        const auto reference = spanOf (dry, rate, c.start, c.end);
        // The wet output may differ from the dry one by at most a thousandth of its level, which
        // is 60 dB below it.
        EXPECT_LT (test::rmsOf (residual.data(), (int) residual.size()),
                   1.0e-3 * test::rmsOf (reference.data(), (int) reference.size()))
            << c.what;
    }

    // The corrected vowel around the hiss really is corrected, so the comparison above means something.
    Retuner retuner (rate);
    // This window ends at 0.58 s, just before the hiss begins, so only corrected vowel is
    // measured.
    const auto corrected = retuner.exact().render (hissInVowel)[0];
    EXPECT_NEAR (centsBetween (pitchOver (corrected, rate, 0.2, 0.58), 440.0), 0.0, 3.0);
}

//==============================================================================
TEST (Retune, DuetThirdOnE4SingsG4)
{
    constexpr double rate = 48000.0;
    const auto voice = makeVowel (rate, midiToHz (64.2), 1.5, VoiceSynth::Vowel::O);
    // The harmony level is set even when the mode is off, so that the two renders differ in the
    // mode alone.
    auto render = [&] (HarmonyMode harmonyMode)
    {
        Retuner retuner (rate);
        return retuner.exact()
            .set (id::harmonyMode, plainChoice (harmonyMode))
            .set (id::harmonyLevel, 100.0f)
            .render (voice);
    };
    const auto lead = render (HarmonyMode::off);
    const auto duet = render (HarmonyMode::duet3rd);
    // The lead is the same in both renders, so the difference is the harmony voice alone.
    const auto harmonyLeft = difference (duet[0], lead[0]);
    const float hz = pitchOver (harmonyLeft, rate, 0.3, 1.5);
    // The voice at 64.2 is corrected to E4. A third above it within C major is G4, three semitones
    // up at note 67, and not G sharp at 68.
    EXPECT_NEAR (centsBetween (hz, midiToHz (67)), 0.0, 3.0) << "harmony voice at " << hz << " Hz";

    // Duet 3rd sits at pan 0.25, scaled by the default width of 80 %: right of centre.
    const auto harmonyRight = difference (duet[1], lead[1]);
    const auto l = spanOf (harmonyLeft, rate, 0.3, 1.5), r = spanOf (harmonyRight, rate, 0.3, 1.5);
    // The pan from -1 to 1 is mapped onto a quarter circle, with the left gain as its cosine and
    // the right as its sine, so right over left is the tangent. Here 0.2 gives 54 degrees and a
    // ratio of about 1.376; the centre would give 45 degrees and 1.
    const double angle = (0.25 * 0.8 + 1.0) * test::pi / 4.0;
    EXPECT_NEAR (test::rmsOf (r.data(), (int) r.size()) / test::rmsOf (l.data(), (int) l.size()),
                 std::tan (angle), 1.0e-3)
        << "right over left level of the harmony voice";
}

TEST (Retune, WidthZeroCentresEveryVoice)
{
    constexpr double rate = 48000.0;
    const auto voice = makeVowel (rate, midiToHz (64.2), 1.0);
    // The run at full width shows that harmony voices are really there. Without it, the check at
    // width 0 would also pass if the lead were sounding alone.
    for (const float width : { 0.0f, 100.0f })
    {
        Retuner retuner (rate);
        const auto out = retuner.exact()
                             .set (id::harmonyMode, plainChoice (HarmonyMode::triadWide))
                             .set (id::harmonyWidth, width)
                             .render (voice);
        const auto diff = difference (out[0], out[1]);
        const auto side = spanOf (diff, rate, 0.3, 1.0);
        const auto mid = spanOf (out[0], rate, 0.3, 1.0);
        const double sideShare =
            test::rmsOf (side.data(), (int) side.size()) / test::rmsOf (mid.data(), (int) mid.size());
        if (width == 0.0f)
        {
            EXPECT_LT (sideShare, 1.0e-6) << "Triad Wide at width 0: left and right identical";
        }
        else
        {
            EXPECT_GT (sideShare, 0.1) << "Triad Wide at full width spreads the voices";
        }
    }
}

TEST (Retune, VocoderSingsTheThreeHeldNotes)
{
    constexpr double rate = 48000.0;
    const auto voice = makeVowel (rate, midiToHz (62.3), 1.5, VoiceSynth::Vowel::O); // D4, sung sharp
    Retuner retuner (rate);
    const auto out = retuner.exact()
                         .set (id::tuneMode, plainChoice (TuneMode::midiVocoder))
                         .render (voice, { 60, 64, 67 });
    const auto mix = spanOf (out[0], rate, 0.3, 1.5);
    for (const int note : { 60, 64, 67 })
    {
        const double amplitude = test::amplitudeAt (mix.data(), (int) mix.size(), midiToHz (note), rate);
        // A quarter tone above the note serves as the background level. Standing 20 dB above it
        // means ten times its amplitude, so broadband sound near the note cannot pass for a sung
        // note.
        const double beside = test::amplitudeAt (mix.data(), (int) mix.size(), midiToHz (note + 0.5), rate);
        EXPECT_GT (test::toDb (amplitude / beside), 20.0) << "note " << note << " in the output spectrum";
    }
    const double sung = test::amplitudeAt (mix.data(), (int) mix.size(), midiToHz (62.3), rate);
    const double lead = test::amplitudeAt (mix.data(), (int) mix.size(), midiToHz (60), rate);
    EXPECT_LT (test::toDb (sung / lead), -20.0) << "the sung D4 itself is gone";
}

TEST (Retune, VocoderKeepsTheHarmonyLevelAboveItsFloor)
{
    // Holding one note (or, in Scale Lock, harmony Off) gives the same lead without harmony
    // voices, so the difference from it is the harmony mix alone: gain 0.72 x max (0.72, level)
    // in Vocoder with notes held, 0.72 x level otherwise.
    constexpr double rate = 48000.0;
    const auto voice = makeVowel (rate, midiToHz (62.3), 1.2);
    auto harmonyPart = [&] (TuneMode mode, float level)
    {
        const float tuneMode = plainChoice (mode);
        const std::vector<int> held{ 60, 64, 67 };
        Retuner leadOnly (rate), full (rate);
        leadOnly.exact().set (id::tuneMode, tuneMode).set (id::harmonyLevel, level);
        full.exact()
            .set (id::tuneMode, tuneMode)
            .set (id::harmonyMode, plainChoice (HarmonyMode::duet3rd))
            .set (id::harmonyLevel, level);
        // The lead-only render keeps the default harmony mode. In Vocoder it holds just note 60;
        // in Scale Lock both renders hold the same three notes, so only the harmony mode differs.
        const auto withoutVoices =
            leadOnly.render (voice, mode == TuneMode::midiVocoder ? std::vector<int>{ 60 } : held);
        const auto withVoices = full.render (voice, held);
        const auto part = difference (withVoices[0], withoutVoices[0]);
        const auto steady = spanOf (part, rate, 0.3, 1.2);
        return test::rmsOf (steady.data(), (int) steady.size());
    };
    const double floorLevel = harmonyPart (TuneMode::midiVocoder, 0.0f);
    const double fullLevel = harmonyPart (TuneMode::midiVocoder, 100.0f);
    // The checks below divide by this level. Stopping here keeps a render without harmony from
    // giving ratios of nearly nothing over nearly nothing.
    ASSERT_GT (fullLevel, 0.01);
    EXPECT_NEAR (floorLevel / fullLevel, 0.72, 1.0e-3) << "level 0 mixes at 0.72 x 0.72 = 0.5184";
    EXPECT_NEAR (harmonyPart (TuneMode::midiVocoder, 50.0f) / fullLevel, 0.72, 1.0e-3)
        << "level 50 is below the floor too";
    // 0.72 x 0.9 = 0.648 against 0.72 at full level, so the ratio is the level itself.
    EXPECT_NEAR (harmonyPart (TuneMode::midiVocoder, 90.0f) / fullLevel, 0.9, 1.0e-3)
        << "above the floor the level counts";
    EXPECT_LT (harmonyPart (TuneMode::scaleLock, 0.0f), 1.0e-7) << "Scale Lock at level 0 has no harmony";
}

} // namespace
