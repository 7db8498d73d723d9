#include "PitchReport.h"

#include "AudioFiles.h"

#include <algorithm>
#include <cmath>

namespace velquist
{

namespace
{
double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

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
    const auto cents = s.voicedFrames > 0 ? juce::String (s.medianCentsFromScale, 1) : juce::String ("-");
    return ("  " + label).paddedRight (' ', 10) + fileName.paddedRight (' ', 24) +
           percent (s.voicedShare).paddedLeft (' ', 8) + cents.paddedLeft (' ', 10) + "\n";
}
} // namespace

double PitchReport::centsFromScale (double hz, const std::array<bool, 12>& scaleMask) noexcept
{
    if (!(hz > 0.0))
        return 0.0;
    const double cents = centsOfHz (hz);
    double best = -1.0;
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
    {
        if (!scaleMask[(size_t) pitchClass])
            continue;
        // Distance to the nearest note of this class, one octave is 1200 cents.
        const double offset = std::fmod (cents - 100.0 * pitchClass, 1200.0);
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
    const int length =
        numSamples < 0 ? audio.getNumSamples() : juce::jmin (numSamples, audio.getNumSamples());
    std::vector<float> mono ((size_t) length, 0.0f);
    for (int channel = 0; channel < channels; ++channel)
    {
        const float* data = audio.getReadPointer (channel);
        for (int i = 0; i < length; ++i)
            mono[(size_t) i] += data[i] / (float) channels;
    }
    const ReferencePitchEstimator estimator (sampleRate);
    return estimator.analyse (mono.data(), length);
}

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
        const double t = frame.timeSeconds - delaySeconds;
        for (const auto& note : notes)
        {
            if (t < note.startSeconds + steadyAfterStartSeconds ||
                t >= note.endSeconds - steadyBeforeEndSeconds)
                continue;
            const double distance = std::abs (centsOfHz (frame.frequencyHz) - 100.0 * note.midiNote);
            distances.push_back (distance);
            ++accuracy.steadyFrames;
            if (distance <= toleranceCents)
                ++accuracy.framesWithin;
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
    const auto before = readAudioFile (input, error);
    if (!before)
        return {};
    const auto after = readAudioFile (output, error);
    if (!after)
        return {};

    // The output is measured over the input's span only: a render's effect tail would count as
    // unvoiced frames and make the two shares incomparable.
    const double seconds = before->buffer.getNumSamples() / before->sampleRate;
    const int outputLength = juce::jmin (
        after->buffer.getNumSamples(), (int) std::ceil ((seconds + outputDelaySeconds) * after->sampleRate));

    const auto inputFrames = analyse (before->buffer, before->sampleRate);
    const auto outputFrames = analyse (after->buffer, after->sampleRate, outputLength);
    const auto settings = ReferencePitchEstimator (before->sampleRate).getSettings();

    juce::String text;
    text << "pitch report (reference estimator: " << juce::roundToInt (settings.frameSeconds * 1000.0)
         << " ms frames every " << juce::roundToInt (settings.hopSeconds * 1000.0) << " ms over the input's "
         << juce::String (seconds, 2) << " s; scale " << scaleText (scaleMask) << ")\n"
         << juce::String().paddedRight (' ', 36) << "voiced  median |cents| from scale\n"
         << summaryLine ("input", input.getFileName(), summarise (inputFrames, scaleMask))
         << summaryLine ("output", output.getFileName(), summarise (outputFrames, scaleMask));

    if (notes != nullptr)
    {
        const auto in = compareWithNotes (inputFrames, *notes);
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
