/*
 * Synthesises a sung phrase from a table of notes that are deliberately off pitch, and writes or
 * reads the list of intended notes as text. The pitch of every sample is computed first; render
 * then cuts each note's stretch out of that track, shapes its loudness and passes both to one
 * VoiceSynth. Both steps turn seconds into samples with the same rounding, so their note
 * boundaries agree. Samples between notes stay zero in the pitch track and in the audio.
 */
#include "DemoPhrase.h"

#include <cmath>

namespace velquist
{

namespace
{
constexpr double vibratoRateHz = 5.5;
constexpr double vibratoOnsetSeconds = 0.25; // delayed vibrato, as singers do on held notes
constexpr double scoopCents = -150.0;
constexpr double scoopSeconds = 0.12;
constexpr double attackSeconds = 0.02;
constexpr double releaseSeconds = 0.04;
constexpr double tailSeconds = 0.3;
constexpr float level = 0.3f;

double midiToHz (double midi)
{
    // Note 69 is 440 Hz and 12 notes double the frequency, so 57 gives 220 Hz and 60 about 261.6
    // Hz.
    return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
}

juce::String midiName (int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // The second modulo keeps the index within 0 to 11 for negative notes too. Note 60 becomes C4
    // and 69 becomes A4.
    return juce::String (names[((note % 12) + 12) % 12]) + juce::String (note / 12 - 1);
}

/** Sung pitch in cents relative to the intended note, t seconds into the note. */
double sungCents (const DemoPhrase::Note& note, double t)
{
    double cents = note.centsOff;
    if (note.scoop && t < scoopSeconds)
    {
        // The scoop fades as a square: -150 cents at the start, -37.5 after 0.06 s and 0 at 0.12
        // s, where its slope is zero as well, so the pitch settles without a kink.
        const double x = t / scoopSeconds;
        cents += scoopCents * (1.0 - x) * (1.0 - x);
    }
    // Vibrato grows from nothing at 0.25 s to its full depth at 0.45 s; at 0.35 s it has half.
    const double vibratoAmount = juce::jlimit (0.0, 1.0, (t - vibratoOnsetSeconds) / 0.2);
    cents += vibratoAmount * note.vibratoCents *
             std::sin (2.0 * juce::MathConstants<double>::pi * vibratoRateHz * t);
    return cents;
}

int toSample (double seconds, double sampleRate)
{
    return (int) std::lround (seconds * sampleRate);
}
} // namespace

const std::vector<DemoPhrase::Note>& DemoPhrase::getNotes()
{
    using V = VoiceSynth::Vowel;
    // Keep the notes in order of time, because getLengthSeconds takes the end of the last entry as
    // the end of the phrase.
    static const std::vector<Note> notes{
        { 0.20, 0.90, 64, +32.0f, false, V::A }, { 0.95, 1.65, 67, -28.0f, false, V::O },
        { 1.70, 2.50, 69, +41.0f, true, V::A },  { 2.55, 3.15, 67, -22.0f, false, V::E },
        { 3.25, 4.05, 64, +36.0f, false, V::I }, { 4.10, 4.70, 62, -44.0f, false, V::O },
        { 4.75, 5.60, 60, +25.0f, true, V::U },  { 5.65, 6.25, 62, -33.0f, false, V::A },
        { 6.30, 7.10, 64, +20.0f, false, V::E }, { 7.15, 7.90, 60, -38.0f, false, V::A },
    };
    return notes;
}

double DemoPhrase::getLengthSeconds()
{
    // With the last note ending at 7.90 s this gives 8.2 s.
    return getNotes().back().endSeconds + tailSeconds;
}

std::vector<float> DemoPhrase::makeSungPitchTrack (double sampleRate)
{
    return makeSungPitchTrack (getNotes(), sampleRate, getLengthSeconds());
}

std::vector<float> DemoPhrase::render (double sampleRate)
{
    return render (getNotes(), sampleRate, getLengthSeconds(), 7);
}

std::vector<float> DemoPhrase::makeSungPitchTrack (const std::vector<Note>& notes, double sampleRate,
                                                   double lengthSeconds)
{
    std::vector<float> track ((size_t) toSample (lengthSeconds, sampleRate), 0.0f);
    for (const auto& note : notes)
    {
        const int start = toSample (note.startSeconds, sampleRate);
        // A note that runs past the requested length is cut at the end of the track.
        const int end = std::min ((int) track.size(), toSample (note.endSeconds, sampleRate));
        for (int i = start; i < end; ++i)
        {
            const double t = (i - start) / sampleRate;
            // Cents become hundredths of a semitone: note 64 sung 32 cents sharp is converted as
            // 64.32.
            track[(size_t) i] = (float) midiToHz (note.midiNote + sungCents (note, t) * 0.01);
        }
    }
    return track;
}

std::vector<float> DemoPhrase::render (const std::vector<Note>& notes, double sampleRate, double lengthSeconds,
                                        std::uint32_t seed)
{
    const auto pitch = makeSungPitchTrack (notes, sampleRate, lengthSeconds);
    std::vector<float> out (pitch.size(), 0.0f);
    VoiceSynth synth (sampleRate, seed);

    int index = 0;
    for (const auto& note : notes)
    {
        const int start = toSample (note.startSeconds, sampleRate);
        const int end = std::min ((int) out.size(), toSample (note.endSeconds, sampleRate));
        const int length = end - start;
        // Phrase dynamics: each note a little louder or softer than the last.
        const float noteLevel = level * (1.0f + 0.15f * (float) std::sin (1.7 * index++));

        std::vector<float> f0 (pitch.begin() + start, pitch.begin() + end);
        std::vector<float> amplitude ((size_t) length);
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            const double left = (length - i) / sampleRate;
            // The smallest of the three wins, so a note rises over 0.02 s and falls over 0.04 s.
            // One shorter than 0.06 s never reaches full level, because the two ramps meet first.
            const double envelope = std::min ({ 1.0, t / attackSeconds, left / releaseSeconds });
            amplitude[(size_t) i] = noteLevel * (float) envelope;
        }

        const auto voice = synth.render (f0, amplitude, note.vowel);
        std::copy (voice.begin(), voice.end(), out.begin() + start);
    }
    return out;
}

juce::String DemoPhrase::groundTruthText()
{
    juce::String text;
    text << "# Velquist demo phrase: the intended notes (C major) and how far off each is sung\n"
         << "# start_s end_s midi name cents_off\n";
    for (const auto& note : getNotes())
        text << juce::String (note.startSeconds, 3) << ' ' << juce::String (note.endSeconds, 3) << ' '
             << note.midiNote << ' ' << midiName (note.midiNote) << ' ' << (note.centsOff >= 0 ? "+" : "")
             << juce::String (note.centsOff, 1) << '\n';
    return text;
}

std::vector<DemoPhrase::Note> DemoPhrase::parseGroundTruth (const juce::String& text)
{
    std::vector<Note> notes;
    for (const auto& rawLine : juce::StringArray::fromLines (text))
    {
        const auto line = rawLine.trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;
        const auto fields = juce::StringArray::fromTokens (line, " \t", "");
        if (fields.size() < 5)
            continue;
        // The name in field 3 is derived from the MIDI number and is not read. The text carries
        // neither scoop nor vowel, so parsed notes get fixed values for them and the default
        // vibrato depth.
        notes.push_back ({ fields[0].getDoubleValue(), fields[1].getDoubleValue(), fields[2].getIntValue(),
                           fields[4].getFloatValue(), false, VoiceSynth::Vowel::A });
    }
    return notes;
}

} // namespace velquist
