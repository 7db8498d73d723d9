/*
 * Measures how much of a recording is voiced and how far its pitch lies from a scale, or from
 * known notes, and sets input and output side by side as text. The report opens both files to
 * learn their lengths and rates, then streams each through the estimator, which hands over one
 * frame at a time to a tally. Medians and shares are worked out once a file is done. When notes
 * are given, the frames are kept too and compared with them, the output's shifted by its delay.
 * The same measures are available for audio and frames already in memory. Failures come back as an
 * empty result with the reason in error.
 */
#include "PitchReport.h"

#include "AudioFiles.h"
#include "Interruption.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace velquist
{

namespace
{
// For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3. An empty list
// gives 0, which alone cannot be told from a perfect score, so summaryLine looks at the voiced
// frame count.
double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

// Cents on the MIDI scale, 100 to a semitone: 440 Hz gives 6900 for note 69, and 220 Hz gives 5700
// for note 57. The frequency must be above zero.
double centsOfHz (double hz)
{
    return 1200.0 * std::log2 (hz / 440.0) + 6900.0;
}

juce::String percent (double share)
{
    return juce::String (100.0 * share, 1) + " %";
}

juce::String summaryLine (const juce::String& label, const juce::String& fileName,
                          const PitchReport::Summary& s)
{
    // Without voiced frames there is no median, so a dash is printed instead of a misleading 0.0.
    const auto cents = s.voicedFrames > 0 ? juce::String (s.medianCentsFromScale, 1) : juce::String ("-");
    return ("  " + label).paddedRight (' ', 10) + fileName.paddedRight (' ', 24) +
           percent (s.voicedShare).paddedLeft (' ', 8) + cents.paddedLeft (' ', 10) + "\n";
}
} // namespace

double PitchReport::centsFromScale (double hz, const std::array<bool, 12>& scaleMask) noexcept
{
    // Written as a negation so that NaN is turned away along with zero and negative values, before
    // the logarithm.
    if (!(hz > 0.0))
        return 0.0;
    const double cents = centsOfHz (hz);
    // A negative best means no note has been looked at yet. With an empty scale it stays so, and
    // the final max turns it into 0.
    double best = -1.0;
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
    {
        if (!scaleMask[(size_t) pitchClass])
            continue;
        // Distance to the nearest note of this class, one octave is 1200 cents.
        const double offset = std::fmod (cents - 100.0 * pitchClass, 1200.0);
        // fmod keeps the sign of its first argument, so very low pitches need an octave added. The
        // shorter way round then counts: 435 Hz is 6880.2 cents, which leaves 1180.2 above A, so
        // the distance is 19.8 to the A above.
        const double wrapped = offset < 0.0 ? offset + 1200.0 : offset;
        const double distance = std::min (wrapped, 1200.0 - wrapped);
        if (best < 0.0 || distance < best)
            best = distance;
    }
    return std::max (0.0, best);
}

std::vector<ReferencePitchEstimator::Frame> PitchReport::analyse (const juce::AudioBuffer<float>& audio,
                                                                  double sampleRate, int numSamples)
{
    const int channels = audio.getNumChannels();
    // A negative numSamples means the whole buffer, and a larger one than the buffer holds is cut
    // to its length.
    const int length =
        numSamples < 0 ? audio.getNumSamples() : juce::jmin (numSamples, audio.getNumSamples());
    std::vector<float> mono ((size_t) length, 0.0f);
    for (int channel = 0; channel < channels; ++channel)
    {
        const float* data = audio.getReadPointer (channel);
        // Dividing each channel before adding gives the average, so the mono signal cannot exceed
        // the loudest channel's peak.
        for (int i = 0; i < length; ++i)
            mono[(size_t) i] += data[i] / (float) channels;
    }
    const ReferencePitchEstimator estimator (sampleRate);
    return estimator.analyse (mono.data(), length);
}

// Reads the file in pieces, so memory use does not grow with its length. On failure, frames
// already passed to onFrame are not taken back, so the caller has to discard what it gathered.
bool PitchReport::analyseFile (const juce::File& file, juce::int64 maxSamples,
                               const std::function<void (const ReferencePitchEstimator::Frame&)>& onFrame,
                               juce::String& error)
{
    const auto reader = openAudioFile (file, error);
    if (reader == nullptr)
        return false;
    const ReferencePitchEstimator estimator (reader->sampleRate);
    const int frameLength = estimator.getFrameLength();
    const int hop = estimator.getHop();
    const int channels = (int) reader->numChannels;
    const auto length = juce::jmin (maxSamples, reader->lengthInSamples);

    constexpr int piece = 1 << 16;
    juce::AudioBuffer<float> chunk (channels, piece);
    // Between pieces this keeps only the samples that later frames still need, and nextFrame is
    // never below monoStart, so the offset into it stays valid.
    std::vector<float> mono; // the input from sample monoStart on
    juce::int64 monoStart = 0, nextFrame = 0;
    for (juce::int64 position = 0; position < length; position += piece)
    {
        // Checked once per piece, so a long file can be stopped part way.
        if (Interruption::requested())
        {
            error = "interrupted";
            return false;
        }
        const int n = (int) juce::jmin ((juce::int64) piece, length - position);
        if (!reader->read (&chunk, 0, n, position, true, true))
        {
            error = "cannot read " + file.getFullPathName() + ": the audio data is damaged";
            return false;
        }
        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            for (int channel = 0; channel < channels; ++channel)
                sum += chunk.getSample (channel, i) / (float) channels;
            mono.push_back (sum);
        }
        // Analyses each frame that is complete. With frames of 3000 samples and a hop of 480, the
        // first piece of 65536 yields 131 frames and leaves nextFrame at 62880, so 2656 samples
        // are carried over. A last frame that the file cannot fill is dropped.
        while (nextFrame + frameLength <= monoStart + (juce::int64) mono.size())
        {
            auto frame = estimator.analyseSpan (mono.data() + (nextFrame - monoStart), frameLength);
            // The time stamp is the middle of the frame, counted from the start of the file, not
            // of the piece.
            frame.timeSeconds = ((double) nextFrame + 0.5 * frameLength) / reader->sampleRate;
            onFrame (frame);
            nextFrame += hop;
        }
        // The limit matters when the hop is longer than a frame, since nextFrame may then lie past
        // the samples read so far.
        const auto consumed = (size_t) juce::jmin ((juce::int64) mono.size(), nextFrame - monoStart);
        mono.erase (mono.begin(), mono.begin() + (std::ptrdiff_t) consumed);
        monoStart += (juce::int64) consumed;
    }
    return true;
}

// Counts as the callback in forFiles does, so a change to one belongs in the other as well.
PitchReport::Summary PitchReport::summarise (const std::vector<ReferencePitchEstimator::Frame>& frames,
                                             const std::array<bool, 12>& scaleMask)
{
    Summary summary;
    std::vector<double> distances;
    for (const auto& frame : frames)
    {
        ++summary.frames;
        if (!frame.voiced)
            continue;
        ++summary.voicedFrames;
        distances.push_back (centsFromScale (frame.frequencyHz, scaleMask));
    }
    summary.voicedShare = summary.frames > 0 ? (double) summary.voicedFrames / summary.frames : 0.0;
    summary.medianCentsFromScale = median (distances);
    return summary;
}

PitchReport::NoteAccuracy
    PitchReport::compareWithNotes (const std::vector<ReferencePitchEstimator::Frame>& frames,
                                   const std::vector<DemoPhrase::Note>& notes, double toleranceCents,
                                   double delaySeconds)
{
    NoteAccuracy accuracy;
    accuracy.toleranceCents = toleranceCents;
    std::vector<double> distances;
    for (const auto& frame : frames)
    {
        if (!frame.voiced)
            continue;
        // Moves the frame back to the time of the notes: with a delay of 0.05 s, a frame at 1.25 s
        // is held against the note sounding at 1.20 s.
        const double t = frame.timeSeconds - delaySeconds;
        for (const auto& note : notes)
        {
            // Skips the start and end of each note, where the pitch may still be moving. Frames in
            // no note's steady part are not counted at all, so they do not lower the share.
            if (t < note.startSeconds + steadyAfterStartSeconds ||
                t >= note.endSeconds - steadyBeforeEndSeconds)
                continue;
            // Unlike centsFromScale this does not fold octaves, so the right note an octave off
            // counts as 1200 cents.
            const double distance = std::abs (centsOfHz (frame.frequencyHz) - 100.0 * note.midiNote);
            distances.push_back (distance);
            ++accuracy.steadyFrames;
            if (distance <= toleranceCents)
                ++accuracy.framesWithin;
            // A frame counts once, for the first note in the list that holds it, even if notes
            // overlap.
            break;
        }
    }
    accuracy.share = accuracy.steadyFrames > 0 ? (double) accuracy.framesWithin / accuracy.steadyFrames : 0.0;
    accuracy.medianCents = median (distances);
    return accuracy;
}

juce::String PitchReport::scaleText (const std::array<bool, 12>& scaleMask)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    juce::StringArray notes;
    for (size_t k = 0; k < scaleMask.size(); ++k)
        if (scaleMask[k])
            notes.add (names[k]);
    return notes.isEmpty() ? juce::String ("none") : notes.joinIntoString (" ");
}

juce::String PitchReport::forFiles (const juce::File& input, const juce::File& output,
                                    const std::array<bool, 12>& scaleMask,
                                    const std::vector<DemoPhrase::Note>* notes, double outputDelaySeconds,
                                    juce::String& error)
{
    juce::int64 inputLength = 0, outputLength = 0;
    double inputRate = 0.0, outputRate = 0.0;
    // Both files are opened before either is analysed, so a missing output is reported at once,
    // and the input's length is known when the output's span is worked out.
    for (auto [file, length, rate] : { std::tuple{ &input, &inputLength, &inputRate },
                                       std::tuple{ &output, &outputLength, &outputRate } })
    {
        const auto reader = openAudioFile (*file, error);
        if (reader == nullptr)
            return {};
        *length = reader->lengthInSamples;
        *rate = reader->sampleRate;
    }

    // The output is measured over the input's span only: a render's effect tail would count as
    // unvoiced frames and make the two shares incomparable.
    const double seconds = (double) inputLength / inputRate;
    // The delay is added so that the delayed end of the input is still measured: 10 s of input and
    // a delay of 0.5 s at 48000 Hz give 504000 samples, or the whole output if it is shorter.
    const auto measuredOutput =
        juce::jmin (outputLength, (juce::int64) std::ceil ((seconds + outputDelaySeconds) * outputRate));

    // A long take's frames are summed up as they come; only the demo's are kept, for the
    // comparison with its notes.
    struct Tally
    {
        std::vector<ReferencePitchEstimator::Frame> frames;
        Summary summary;
        std::vector<double> distances;
    } inputTally, outputTally;
    for (auto [file, length, tally] : { std::tuple{ &input, inputLength, &inputTally },
                                        std::tuple{ &output, measuredOutput, &outputTally } })
    {
        // The tally is captured under a new name because a structured binding cannot be captured
        // directly before C++20.
        const auto onFrame = [&scaleMask, notes, t = tally] (const ReferencePitchEstimator::Frame& frame)
        {
            if (notes != nullptr)
                t->frames.push_back (frame);
            ++t->summary.frames;
            if (!frame.voiced)
                return;
            ++t->summary.voicedFrames;
            // Kept for each voiced frame even when the frames are not, since an exact median needs
            // all the values.
            t->distances.push_back (centsFromScale (frame.frequencyHz, scaleMask));
        };
        if (!analyseFile (*file, length, onFrame, error))
            return {};
        auto& s = tally->summary;
        s.voicedShare = s.frames > 0 ? (double) s.voicedFrames / s.frames : 0.0;
        s.medianCentsFromScale = median (tally->distances);
    }
    const auto& inputFrames = inputTally.frames;
    const auto& outputFrames = outputTally.frames;
    const auto settings = ReferencePitchEstimator (inputRate).getSettings();

    juce::String text;
    // The 36 spaces make "voiced" end at column 42, where the percentages of summaryLine end (10 +
    // 24 + 8). Change the widths in both places; a file name over 24 characters pushes its own row
    // to the right.
    text << "pitch report (reference estimator: " << juce::roundToInt (settings.frameSeconds * 1000.0)
         << " ms frames every " << juce::roundToInt (settings.hopSeconds * 1000.0) << " ms over the input's "
         << juce::String (seconds, 2) << " s; scale " << scaleText (scaleMask) << ")\n"
         << juce::String().paddedRight (' ', 36) << "voiced  median |cents| from scale\n"
         << summaryLine ("input", input.getFileName(), inputTally.summary)
         << summaryLine ("output", output.getFileName(), outputTally.summary);

    if (notes != nullptr)
    {
        const auto in = compareWithNotes (inputFrames, *notes);
        // The tolerance printed below is the output's, for both rows, so the default used for the
        // input has to match these 10 cents.
        const auto out = compareWithNotes (outputFrames, *notes, 10.0, outputDelaySeconds);
        text << "  steady voiced frames within " << juce::roundToInt (out.toleranceCents)
             << " cents of the intended notes:\n"
             << "    input  " << percent (in.share) << " of " << in.steadyFrames << ", median "
             << juce::String (in.medianCents, 1) << " cents off\n"
             << "    output " << percent (out.share) << " of " << out.steadyFrames << ", median "
             << juce::String (out.medianCents, 1) << " cents off\n";
    }
    return text;
}

} // namespace velquist
