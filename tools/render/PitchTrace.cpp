/*
 * Turns the pitch frames a processor queues for its display into a timed trace of an offline
 * render. After a block, collect empties the queue and dates each frame by counting back from the
 * samples processed; add then passes the point to the CSV stream and the listener before it thins
 * what it keeps. The stream and toCsv share the same row writers, but toCsv sees just the thinned
 * points.
 */
#include "PitchTrace.h"

#include "dsp/PitchDetector.h"

#include <array>

namespace velquist
{

namespace
{
// A throwaway detector is prepared just to learn its hop at this rate, which collect needs to turn
// a frame count into sample positions.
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
        // With a hop of 256, 1000 samples processed and 3 frames, lastEstimate is 3 and the frames
        // fall on samples 256, 512 and 768.
        const auto estimateSample = (lastEstimate - (count - 1 - i)) * hop;
        add ({ (double) (estimateSample - latency) / sampleRate, frames[(size_t) i] });
    }
}

void PitchTrace::add (const Point& point)
{
    if (csvStream != nullptr)
        writeCsvRow (*csvStream, point);
    if (pointListener)
        pointListener (point);
    if (added++ % keepEvery != 0)
        return;
    // The kept points are those whose index is a multiple of keepEvery; dropping every other one
    // while doubling keepEvery preserves that, so the spacing stays even.
    if (points.size() >= maxKeptPoints)
    {
        size_t kept = 0;
        for (size_t i = 0; i < points.size(); i += 2)
            points[kept++] = points[i];
        points.resize (kept);
        keepEvery *= 2;
        if ((added - 1) % keepEvery != 0)
            return;
    }
    points.push_back (point);
}

void PitchTrace::streamCsvTo (juce::OutputStream& stream)
{
    csvStream = &stream;
    writeCsvHeader (stream);
}

void PitchTrace::writeCsvHeader (juce::OutputStream& out)
{
    out << "time_s,detected_midi,corrected_midi,note,voiced,harmony1_midi,harmony2_midi,harmony3_midi\n";
}

void PitchTrace::writeCsvRow (juce::OutputStream& out, const Point& point)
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

juce::String PitchTrace::toCsv() const
{
    juce::MemoryOutputStream out;
    writeCsvHeader (out);
    for (const auto& point : points)
        writeCsvRow (out, point);
    return out.toString();
}

} // namespace velquist
