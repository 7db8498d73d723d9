#include "PitchTrace.h"

#include "dsp/PitchDetector.h"

#include <array>

namespace velquist
{

namespace
{
int hopSizeAt (double sampleRate)
{
    PitchDetector detector;
    detector.prepare (sampleRate);
    return detector.getHopSize();
}
} // namespace

PitchTrace::PitchTrace (double rate)
    : sampleRate (rate > 0.0 ? rate : 48000.0)
    , hop (hopSizeAt (rate))
{
}

void PitchTrace::discardPending (VelquistAudioProcessor& processor)
{
    std::array<PitchFrame, PitchDisplayFifo::capacity> scratch;
    while (processor.popPitchFrames (scratch.data(), (int) scratch.size()) > 0)
    {
    }
}

void PitchTrace::collect (VelquistAudioProcessor& processor, juce::int64 samplesProcessed)
{
    std::array<PitchFrame, PitchDisplayFifo::capacity> frames;
    const int count = processor.popPitchFrames (frames.data(), (int) frames.size());
    if (count <= 0)
        return;

    const juce::int64 lastEstimate = samplesProcessed / hop;
    const int latency = processor.getLatencySamples();
    for (int i = 0; i < count; ++i)
    {
        const auto estimateSample = (lastEstimate - (count - 1 - i)) * hop;
        points.push_back ({ (double) (estimateSample - latency) / sampleRate, frames[(size_t) i] });
    }
}

juce::String PitchTrace::toCsv() const
{
    juce::MemoryOutputStream out;
    out << "time_s,detected_midi,corrected_midi,note,voiced,harmony1_midi,harmony2_midi,harmony3_midi\n";
    for (const auto& point : points)
    {
        const auto& f = point.frame;
        out << juce::String (point.timeSeconds, 6) << ',';
        if (f.voiced)
            out << juce::String (f.detectedMidi, 3) << ',' << juce::String (f.correctedMidi, 3) << ','
                << f.noteNumber << ",1";
        else
            out << ",,,0";
        for (int k = 0; k < (int) f.harmonyMidi.size(); ++k)
        {
            out << ',';
            if (f.voiced && k < f.harmonyCount && f.harmonyMidi[(size_t) k] > 0.0f)
                out << juce::String (f.harmonyMidi[(size_t) k], 3);
        }
        out << '\n';
    }
    return out.toString();
}

} // namespace velquist
