#pragma once

#include "processor/VelquistAudioProcessor.h"

#include <functional>
#include <vector>

namespace velquist
{

/** The processor's own pitch estimates over an offline render, as its display feed delivers
    them, each with its time in the input. Drained after every block, so the feed never fills
    as long as a block holds fewer estimates than the feed has room for. Used on the thread that
    renders. */
class PitchTrace
{
public:
    struct Point
    {
        double timeSeconds = 0.0; ///< in input time, see collect
        PitchFrame frame;
    };

    explicit PitchTrace (double sampleRate);

    /** Empties the processor's feed of frames from an earlier render; call before rendering. */
    static void discardPending (VelquistAudioProcessor& processor);

    /** Takes the frames of the block that just ended; samplesProcessed counts input samples from
        the start of the render. An estimate runs every hop, at a multiple of the hop counted from
        prepare, so the block's last frame belongs to the last multiple it reached. Its time is
        that sample less the processor's latency: the detector's analysis lags the input by
        about as much as the shifter delays it, so the time lies within a few milliseconds of
        where the measured pitch was sung (about 6 ms late in the live mode, 3 ms early
        without), and the output aligned with the input moves to the corrected pitch some 15 ms
        after it. */
    void collect (VelquistAudioProcessor& processor, juce::int64 samplesProcessed);

    /** Points kept at most: past this many, every other one is dropped and from then on only
        every other new one is kept, so that a long take costs bounded memory. A plot is a
        few thousand pixels wide, and the framework's path filling fails on strokes of some
        hundred thousand points (a take of ten minutes), so this also bounds the plot. */
    static constexpr size_t maxKeptPoints = (size_t) 1 << 15;

    /** From now on every estimate also goes to stream as a CSV row (the header row first),
        so that the CSV of a long take need not be held. stream must outlive the collecting. */
    void streamCsvTo (juce::OutputStream& stream);

    /** From now on every estimate is also handed to listener as it comes, before any thinning. */
    void onEveryPoint (std::function<void (const Point&)> listener) { pointListener = std::move (listener); }

    /** The estimates so far, thinned as described at maxKeptPoints. */
    const std::vector<Point>& getPoints() const noexcept { return points; }
    int getHopSize() const noexcept { return hop; }

    /** One header row, then one row per estimate: time_s, detected_midi, corrected_midi, note,
        voiced, harmony1_midi, harmony2_midi, harmony3_midi. Unvoiced rows leave the pitch
        columns empty; unused harmony voices are empty. */
    juce::String toCsv() const;

private:
    void add (const Point& point);
    static void writeCsvHeader (juce::OutputStream& out);
    static void writeCsvRow (juce::OutputStream& out, const Point& point);

    double sampleRate;
    int hop;
    std::vector<Point> points;
    juce::OutputStream* csvStream = nullptr;
    std::function<void (const Point&)> pointListener;
    juce::int64 added = 0;
    juce::int64 keepEvery = 1;
};

} // namespace velquist
