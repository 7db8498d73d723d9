/*
 * Turns pitch estimates and MIDI notes into one image. Drawing first settles a pitch window and a
 * time scale from the content, then maps seconds to x and MIDI numbers to y for each layer. Lanes,
 * time lines, MIDI bars, target bars and pitch traces go down in that order, clipped to the plot;
 * note names and the time axis follow outside the clip. One lock is held for the whole of a
 * drawing. Pairing note-ons with note-offs is separate work that takes no lock and only fills a
 * list for the drawing.
 */
#include "PitchPlot.h"

#include "dsp/ScaleQuantizer.h"
#include "ui/Palette.h"
#include "ui/PitchGraphComponent.h"
#include "ui/PitchTraceDrawing.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velquist
{

namespace
{
constexpr float margin = 16.0f;
constexpr float headerHeight = 40.0f;
constexpr float axisHeight = 26.0f;
constexpr float inset = 6.0f;
constexpr float labelColumnWidth = 40.0f;
constexpr float corner = 10.0f;
constexpr float highestDrawnMidi = 127.0f;
constexpr float minimumSpanSemitones = 13.0f;
constexpr float minimumLaneHeight = 11.0f; // keeps the 10-pixel note names apart
constexpr float targetBarHeight = 6.0f;
constexpr double minimumTickSpacingPixels = 70.0;

// The window, the legend, the target bars and the traces share this test, so they agree on which
// estimates exist. A NaN pitch fails the comparisons and counts as no pitch.
bool hasPitch (const PitchFrame& frame)
{
    return frame.voiced && frame.detectedMidi >= PitchTraceDrawing::lowestDrawnMidi &&
           frame.detectedMidi <= highestDrawnMidi;
}

// Takes a copy because nth_element reorders it. The vector must hold at least one value;
// pitchWindow checks that before each call. The index is rounded down: share 0.99 of 201 values
// picks index 198.
float percentile (std::vector<float> values, double share)
{
    const auto index =
        (size_t) juce::jlimit (0.0, (double) values.size() - 1.0, share * (double) (values.size() - 1));
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) index, values.end());
    return values[index];
}

/** The pitch window: everything corrected, harmonised or played, and the sung pitch but for
    the odd stray estimate, with a lane and a half to spare. */
juce::Range<float> pitchWindow (const PitchPlot::Content& content, float plotHeight)
{
    std::vector<float> sung, placed;
    for (const auto& point : content.points)
    {
        const auto& f = point.frame;
        if (!hasPitch (f))
            continue;
        sung.push_back (f.detectedMidi);
        placed.push_back (f.correctedMidi);
        // Reads at most three voices, and skips those at or below the lowest drawn pitch so that
        // they cannot drag the window down.
        for (int k = 0; k < juce::jmin (f.harmonyCount, 3); ++k)
            if (f.harmonyMidi[(size_t) k] > PitchTraceDrawing::lowestDrawnMidi)
                placed.push_back (f.harmonyMidi[(size_t) k]);
    }
    for (const auto& note : content.midiNotes)
        placed.push_back ((float) note.note);

    // Nothing to place, so two octaves and a semitone around middle C, 47.5 to 72.5. The later
    // steps can then rely on placed holding a value.
    if (placed.empty())
        return { 60.0f - 12.5f, 60.0f + 12.5f };

    float low = *std::min_element (placed.begin(), placed.end());
    float high = *std::max_element (placed.begin(), placed.end());
    // Corrected, harmony and MIDI notes count in full, but the sung pitch only from its 1st to its
    // 99th percentile, so a few octave errors do not stretch the window.
    if (!sung.empty())
    {
        low = juce::jmin (low, percentile (sung, 0.01));
        high = juce::jmax (high, percentile (sung, 0.99));
    }
    // The half semitone puts the window's edges between notes. Notes from 57 to 64 give 55.5 to
    // 65.5, which is 10 semitones, so the next step widens it around 60.5 to 54 to 67.
    low = std::floor (low) - 1.5f;
    high = std::ceil (high) + 1.5f;

    if (high - low < minimumSpanSemitones)
    {
        const float centre = 0.5f * (low + high);
        low = centre - 0.5f * minimumSpanSemitones;
        high = centre + 0.5f * minimumSpanSemitones;
    }
    // Too many lanes would squeeze the note names together. At the default image height the plot
    // is 490 pixels high, so about 44.5 semitones fit. A wider range is cut around the median
    // placed pitch, and whatever lies outside falls to the clip region.
    const float widest = juce::jmax (minimumSpanSemitones, plotHeight / minimumLaneHeight);
    if (high - low > widest)
    {
        const float centre = percentile (placed, 0.5);
        low = centre - 0.5f * widest;
        high = centre + 0.5f * widest;
    }
    return { low, high };
}

// Picks the shortest interval whose ticks stay far enough apart. For 10 s over 1516 pixels, 0.25 s
// gives 37.9 pixels and 0.5 s gives 75.8, so 0.5 s is taken. The duration must be above zero.
double tickInterval (double durationSeconds, double plotWidth)
{
    static constexpr double intervals[] = { 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600 };
    for (const double interval : intervals)
        if (interval / durationSeconds * plotWidth >= minimumTickSpacingPixels)
            return interval;
    return 1800.0;
}

juce::String timeLabel (double seconds, double interval, bool minutes)
{
    if (minutes)
    {
        const auto whole = (int) std::lround (seconds);
        return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
    }
    if (interval >= 1.0)
        return juce::String ((int) std::lround (seconds)) + " s";
    // Two decimals are enough for the 0.25 s interval. Zeros go before the point, which stops the
    // first trim: 0.50 becomes 0.5, and 0.00 becomes 0. and then 0.
    return juce::String (seconds, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " s";
}

std::mutex& drawingLock()
{
    // A local static is built on first use, and the language guarantees that this happens once
    // even when two threads arrive together.
    static std::mutex lock;
    return lock;
}
} // namespace

std::vector<PitchPlot::MidiNote> PitchPlot::notesOf (const juce::MidiMessageSequence& sequence,
                                                     double endSeconds)
{
    std::vector<MidiNote> notes;
    // The start time of each sounding note, by note number; -1 means silent, so a note-off without
    // a note-on adds nothing.
    std::array<double, 128> startOf;
    startOf.fill (-1.0);
    auto finish = [&] (int note, double time)
    {
        if (startOf[(size_t) note] >= 0.0)
            notes.push_back ({ startOf[(size_t) note], time, note });
        startOf[(size_t) note] = -1.0;
    };

    for (const auto* holder : sequence)
    {
        const auto& message = holder->message;
        const double time = message.getTimeStamp();
        if (message.isNoteOn())
        {
            // A repeated note-on ends the note already sounding, so two bars of one pitch never
            // overlap. The order matters: storing the new start first would lose the old one.
            finish (message.getNoteNumber(), time);
            startOf[(size_t) message.getNoteNumber()] = time;
        }
        else if (message.isNoteOff (true))
            finish (message.getNoteNumber(), time);
        else if (message.isAllNotesOff() || message.isAllSoundOff())
            for (int note = 0; note < 128; ++note)
                finish (note, time);
    }
    // Closes the notes still held. One that starts after endSeconds gets length zero instead of a
    // negative one, and silent notes are ignored by finish.
    for (int note = 0; note < 128; ++note)
        finish (note, juce::jmax (endSeconds, startOf[(size_t) note]));

    // Notes were added in the order they ended: with one from 0 to 3 s and another from 1 to 2 s,
    // the second came first.
    std::sort (notes.begin(), notes.end(),
               [] (const MidiNote& a, const MidiNote& b) { return a.startSeconds < b.startSeconds; });
    return notes;
}

juce::Image PitchPlot::draw (const Content& content, int width, int height)
{
    const std::lock_guard<std::mutex> guard (drawingLock());

    // Sizes of zero or less become one pixel, and the panel and plot sizes below stop at zero, so
    // odd sizes still give an image.
    const auto w = (float) juce::jmax (1, width);
    const auto h = (float) juce::jmax (1, height);
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
    juce::Graphics g (image);
    g.fillAll (Palette::background);

    // Panel and plot geometry, as the editor's pitch graph lays itself out.
    const juce::Rectangle<float> panel (margin, margin + headerHeight, juce::jmax (0.0f, w - 2.0f * margin),
                                        juce::jmax (0.0f, h - 2.0f * margin - headerHeight - axisHeight));
    const auto plotLeft = panel.getX() + inset + labelColumnWidth;
    const auto plotTop = panel.getY() + inset;
    const auto plotW = juce::jmax (0.0f, panel.getRight() - inset - plotLeft);
    const auto plotH = juce::jmax (0.0f, panel.getHeight() - 2.0f * inset);
    const auto plotBottom = plotTop + plotH;

    // Keeps xOf and tickInterval from dividing by zero when the content has no duration.
    const double duration = juce::jmax (0.001, content.durationSeconds);
    const auto xOf = [&] (double seconds) { return plotLeft + (float) (seconds / duration) * plotW; };
    const auto window = pitchWindow (content, plotH);
    const PitchAxis axis{ plotBottom, plotH, window.getStart(), window.getEnd() };
    const auto yOf = [&] (float midi) { return axis.yOf (midi); };
    // The whole notes inside the window: 47.5 to 72.5 gives 48 to 72. The window spans at least 13
    // semitones, so the lane height below never divides by zero.
    const int first = (int) std::ceil (window.getStart());
    const int last = (int) std::floor (window.getEnd());
    const auto laneH = plotH / window.getLength();

    // Header: title, subtitle and legend.
    g.setColour (Palette::textBright);
    // The font has to be set before the title is measured, since the width comes from the current
    // font. The title is held to half the image so that a long file name leaves room for the
    // subtitle.
    g.setFont (juce::Font (17.0f, juce::Font::bold));
    const auto titleWidth =
        juce::jmin (w * 0.5f, (float) g.getCurrentFont().getStringWidth (content.title) + 4.0f);
    g.drawText (content.title, juce::Rectangle<float> (margin, margin, titleWidth, 24.0f),
                juce::Justification::centredLeft, true);
    g.setColour (Palette::textDim);
    g.setFont (juce::Font (12.5f, juce::Font::plain));
    g.drawText (content.subtitle,
                juce::Rectangle<float> (margin + titleWidth + 14.0f, margin, w * 0.4f, 24.0f),
                juce::Justification::centredLeft, true);

    bool anyHarmony = false;
    for (const auto& point : content.points)
        anyHarmony = anyHarmony || (hasPitch (point.frame) && point.frame.harmonyCount > 0);

    struct LegendItem
    {
        const char* text;
        juce::Colour colour;
    };
    std::vector<LegendItem> legend{ { "INPUT", Palette::violet }, { "TUNED", Palette::cyan } };
    if (anyHarmony)
        legend.push_back ({ "HARMONY", Palette::amber });
    if (!content.midiNotes.empty())
        legend.push_back ({ "MIDI IN", Palette::green });
    g.setFont (juce::Font (11.5f, juce::Font::bold));
    float legendX = w - margin;
    // Runs backwards from the right margin, so the items read in list order and end flush right
    // whatever their widths. Each takes its text, 8 pixels of gap, an 18-pixel line and 18 pixels
    // before its left neighbour.
    for (auto item = legend.rbegin(); item != legend.rend(); ++item)
    {
        const auto textWidth = (float) g.getCurrentFont().getStringWidth (item->text) + 2.0f;
        legendX -= textWidth;
        g.setColour (item->colour);
        g.drawText (item->text, juce::Rectangle<float> (legendX, margin, textWidth, 24.0f),
                    juce::Justification::centredLeft, false);
        legendX -= 26.0f;
        g.fillRoundedRectangle (legendX, margin + 11.0f, 18.0f, 2.5f, 1.25f);
        legendX -= 18.0f;
    }

    g.setColour (Palette::background.darker (0.25f));
    g.fillRoundedRectangle (panel, corner);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (panel.reduced (0.5f), corner, 1.0f);

    // Bars and traces may reach beyond the window, and the clip keeps them off the label column
    // and the panel's edge. It has to be undone before the labels are drawn.
    g.saveState();
    g.reduceClipRegion (juce::Rectangle<float> (plotLeft, plotTop, plotW, plotH).toNearestInt());

    PitchTraceDrawing::drawLanes (g, axis, content.scaleMask, first, last, plotLeft, plotW, laneH);

    const double interval = tickInterval (duration, plotW);
    // From 90 s on, labels switch to minutes, so 95 s reads 1:35. The interval check keeps
    // fractions of a second from being rounded away.
    const bool minutes = duration >= 90.0 && interval >= 1.0;
    g.setColour (Palette::outline.withAlpha (0.6f));
    // Starts at 1 because the plot's left edge needs no line. Multiplying instead of adding up
    // avoids rounding drift, and the cast to int puts each line on a whole pixel.
    for (int j = 1; j * interval < duration; ++j)
        g.fillRect (juce::Rectangle<float> ((float) (int) xOf (j * interval), plotTop, 1.0f, plotH));

    for (const auto& note : content.midiNotes)
    {
        const juce::Rectangle<float> bar (xOf (note.startSeconds), yOf ((float) note.note) - laneH * 0.35f,
                                          juce::jmax (1.0f, xOf (note.endSeconds) - xOf (note.startSeconds)),
                                          laneH * 0.7f);
        g.setColour (Palette::green.withAlpha (0.12f));
        g.fillRect (bar);
        g.setColour (Palette::green.withAlpha (0.6f));
        g.drawRect (bar, 1.0f);
    }

    // Target bars, one per run of estimates on the same note.
    const double step =
        content.points.size() > 1 ? content.points[1].timeSeconds - content.points[0].timeSeconds : 0.0;
    g.setColour (PitchTraceDrawing::targetColour());
    // Each pass handles one gap or one whole run, and i then jumps to the run's end, so no
    // estimate is visited as the start of two bars.
    for (size_t i = 0; i < content.points.size();)
    {
        const auto& f = content.points[i].frame;
        if (!hasPitch (f))
        {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < content.points.size() && hasPitch (content.points[end].frame) &&
               content.points[end].frame.noteMidi == f.noteMidi)
            ++end;
        const auto x0 = xOf (content.points[i].timeSeconds);
        // An estimate stands for the time until the next one, so the bar runs one step past the
        // last. Without it a run of a single estimate would have no width. The step is taken from
        // the first two points, so points are expected at even spacing.
        const auto x1 = xOf (content.points[end - 1].timeSeconds + step);
        g.fillRect (
            juce::Rectangle<float> (x0, yOf (f.noteMidi) - targetBarHeight * 0.5f, x1 - x0, targetBarHeight));
        i = end;
    }

    PitchTraceDrawing::Traces traces;
    for (const auto& point : content.points)
    {
        // The same test that ends a target bar also breaks the traces, so both show the same gaps.
        if (!hasPitch (point.frame))
        {
            traces.breakAll();
            continue;
        }
        const auto x = xOf (point.timeSeconds);
        traces.addSung (point.frame, x, axis);
        traces.addVoices (point.frame, x, axis);
    }
    traces.stroke (g);

    g.restoreState();

    // Note names for C and the notes of the scale, in the label column.
    g.setFont (PitchTraceDrawing::labelFont());
    for (int n = first; n <= last; ++n)
    {
        const int pc = pitchClassOf (n);
        const auto y = yOf ((float) n);
        // C is named even when it is outside the scale, as an octave mark. Names within 4 pixels
        // of the plot's top or bottom are left out, as they would stick out of it.
        if ((pc != 0 && !content.scaleMask[(size_t) pc]) || !(y > plotTop + 4.0f && y < plotBottom - 4.0f))
            continue;
        g.setColour (PitchTraceDrawing::labelColour (n));
        g.drawText (noteNameWithOctave (n),
                    juce::Rectangle<float> (panel.getX() + inset, y - 7.0f, labelColumnWidth - 6.0f, 14.0f),
                    juce::Justification::centredRight, true);
    }

    // Time axis under the panel.
    g.setFont (juce::Font (11.0f, juce::Font::plain));
    g.setColour (Palette::textDim);
    const auto axisY = panel.getBottom() + 5.0f;
    // The small tolerance keeps a tick that falls on the very end: 3 * 0.1 comes out slightly
    // above 0.3 in floating point and would otherwise be dropped.
    for (int j = 0; j * interval <= duration + 1.0e-9; ++j)
    {
        const auto x = xOf (j * interval);
        const auto text = timeLabel (j * interval, interval, minutes);
        const auto textWidth = (float) g.getCurrentFont().getStringWidth (text) + 4.0f;
        // Centres the label on its tick but keeps it inside the image's margins, so the first and
        // last labels shift inwards.
        const auto left = juce::jlimit (plotLeft - 2.0f, w - margin - textWidth, x - textWidth * 0.5f);
        g.drawText (text, juce::Rectangle<float> (left, axisY, textWidth, 14.0f),
                    juce::Justification::centred, false);
    }
    return image;
}

} // namespace velquist
