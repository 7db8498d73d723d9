/*
 * Runs the renderer on a synthetic sung vowel and checks the pitch CSV and the pitch plot it
 * writes. The fixture's render call supplies the common arguments, and each test adds its own key,
 * scale and output options. The CSV is read back into text cells, so tests can check exact
 * formatting and empty cells as well as numbers, while the plot is checked by its size and by
 * searching for pixels of the expected colours. The last test covers bad options, which must stop
 * the run before any audio is written.
 */
#include "support/RendererRun.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

namespace
{
using namespace velquist;

// 440 * 2^((61 - 69) / 12) Hz.
constexpr double sharpC4Hz = 277.1826; // MIDI 61: in A major, between two notes of C minor

struct CsvTable
{
    juce::StringArray header;
    std::vector<juce::StringArray> rows;
};

CsvTable readCsv (const juce::File& file)
{
    CsvTable table;
    // trimEnd drops the final line break, which could otherwise add an empty row. A file that
    // cannot be read gives an empty table.
    const auto lines = juce::StringArray::fromLines (file.loadFileAsString().trimEnd());
    for (int i = 0; i < lines.size(); ++i)
    {
        // Empty cells are kept, also at the end of a line, so a row without harmony voices still
        // has its full number of columns.
        const auto cells = juce::StringArray::fromTokens (lines[i], ",", "");
        if (i == 0)
            table.header = cells;
        else
            table.rows.push_back (cells);
    }
    return table;
}

class PitchCsvPlot : public test::ScratchFolder
{
protected:
    // The output is out.wav in the test's folder, and a failed run is returned like any other for
    // the caller to judge.
    test::RendererRun render (const juce::File& input, const juce::StringArray& extra)
    {
        auto arguments = juce::StringArray{ input.getFullPathName(), path ("out.wav"), "--no-tail", "-q" };
        arguments.addArray (test::exactDryArguments());
        arguments.addArray (extra);
        return test::runRenderer (arguments);
    }
};

TEST_F (PitchCsvPlot, CsvHasOneRowPerEstimateWithItsTimeAndPitches)
{
    const struct
    {
        double rate;
        // Samples between estimates; both cases come to just under 3 ms.
        int hop;
    } cases[] = { { 44100.0, 128 }, { 96000.0, 256 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz");
        // 0.3 s of silence, then C#4: A major keeps it, the default C minor would pull it to C.
        const auto input = writeVowel ("in.wav", sharpC4Hz, 1.0, c.rate, 0.3);
        const auto csv = folder.getChildFile ("pitch.csv");
        const auto run =
            render (input, { "--key", "A", "--scale", "major", "--pitch-csv", csv.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.text;

        const auto table = readCsv (csv);
        EXPECT_EQ (
            table.header.joinIntoString (","),
            "time_s,detected_midi,corrected_midi,note,voiced,harmony1_midi,harmony2_midi,harmony3_midi");
        // Stops here on a short table, as the checks below take its first and last rows.
        ASSERT_GT (table.rows.size(), 100u);

        // The render runs the input plus the skipped latency; an estimate every hop, the last at
        // the last whole hop, each timed back by the latency.
        const int inputLength = (int) (1.3 * c.rate);
        // At 44.1 kHz this is 2 * 287 + 8 = 582 samples, about 13 ms. With 57330 input samples,
        // 57912 are processed, which holds 452 whole hops; the last row is then at (57856 - 582) /
        // 44100 = 1.29873 s.
        const int latency = 2 * (int) std::lround (0.0065 * c.rate) + 8;
        const int processed = inputLength + latency;
        const double lastTime = ((processed / c.hop) * c.hop - latency) / c.rate;
        EXPECT_NEAR (table.rows.back()[0].getDoubleValue(), lastTime, 1.0e-6);
        EXPECT_LT (table.rows.front()[0].getDoubleValue(), 0.1) << "estimates from the first filled frame on";

        int silentRows = 0, sungRows = 0, malformed = 0, gaps = 0;
        double worstCents = 0.0;
        for (size_t i = 0; i < table.rows.size(); ++i)
        {
            const auto& row = table.rows[i];
            if (row.size() != 8)
            {
                // Counted and skipped, because the checks below index all eight columns.
                ++malformed;
                continue;
            }
            const double t = row[0].getDoubleValue();
            // A lost row would double the step, from 2.9 to 5.8 ms at 44.1 kHz. The tolerance is
            // twice that of a single time, since both times in the difference may be rounded.
            if (i > 0 && std::abs (t - table.rows[i - 1][0].getDoubleValue() - c.hop / c.rate) > 2.0e-6)
                ++gaps;
            // The vowel sounds from 0.3 to 1.3 s. Rows near its start and end are left unchecked,
            // as the estimates there may still be settling or may span the edge.
            if (t < 0.25)
            {
                ++silentRows;
                EXPECT_EQ (row[4], "0") << row.joinIntoString (",");
                // Joining the cells tests them together: the result is empty only if all three
                // are.
                EXPECT_EQ (row[1] + row[2] + row[3], "") << "no pitch while unvoiced";
            }
            else if (t > 0.45 && t < 1.25)
            {
                ++sungRows;
                EXPECT_EQ (row[4], "1") << row.joinIntoString (",");
                EXPECT_EQ (row[3], "61");
                EXPECT_EQ (row[2], "61.000");
                EXPECT_EQ (row[5] + row[6] + row[7], "") << "no harmony voices";
                // A semitone is 100 cents. The detected pitch gets this tolerance, while the
                // corrected pitch above must be exactly on the note.
                worstCents = std::max (worstCents, 100.0 * std::abs (row[1].getDoubleValue() - 61.0));
            }
        }
        EXPECT_EQ (malformed, 0);
        EXPECT_EQ (gaps, 0) << "rows every hop, none lost";
        EXPECT_GT (silentRows, 10);
        // The checked stretch lasts 0.8 s: about 276 rows at 44.1 kHz and 300 at 96 kHz, give or
        // take a row at either end.
        EXPECT_NEAR (sungRows, 0.8 * c.rate / c.hop, 2.0);
        EXPECT_LT (worstCents, 5.0) << "detected pitch of the steady C#4";
    }
}

// Stops at the first matching pixel; an image without pixels gives false.
bool pixelMatches (const juce::Image& image, const std::function<bool (juce::Colour)>& test)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (test (image.getPixelAt (x, y)))
                return true;
    return false;
}

TEST_F (PitchCsvPlot, PlotAndCsvShowTheHarmonyInTheEditorsColours)
{
    const auto input = writeVowel ("in.wav", sharpC4Hz, 1.0, 48000.0, 0.3);
    const auto csv = folder.getChildFile ("pitch.csv");
    const auto png = folder.getChildFile ("pitch.png");
    const auto run =
        render (input, { "--key", "A", "--scale", "Major", "--set", "harmonyMode=Duet 3rd", "--pitch-csv",
                         csv.getFullPathName(), "--plot", png.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.text;

    // Two steps of A major above C#4: E4.
    int harmonyRows = 0;
    for (const auto& row : readCsv (csv).rows)
        if (row[4] == "1" && row[0].getDoubleValue() > 0.45)
        {
            ++harmonyRows;
            // From C#4 (61) the scale goes to D4 (62) and E4 (64), so this third is three
            // semitones wide.
            EXPECT_EQ (row[5], "64.000") << row.joinIntoString (",");
            EXPECT_EQ (row[6] + row[7], "");
        }
    // Without this count, a CSV with no voiced rows would pass the loop above unchecked.
    EXPECT_GT (harmonyRows, 200);

    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1600);
    EXPECT_EQ (image.getHeight(), 600);
    EXPECT_EQ (image.getPixelAt (3, 3), Palette::background) << "the editor's background, outside the plot";
    // An exact match needs at least one pixel fully covered by the trace, as blended edge pixels
    // have other colours.
    EXPECT_TRUE (pixelMatches (image, [] (juce::Colour c) { return c == Palette::cyan; }))
        << "the corrected pitch in the tuned trace's cyan";
    // The translucent traces over the dark panel: violet keeps blue over red over green, amber
    // red over green over blue, which nothing else in the picture does.
    EXPECT_TRUE (pixelMatches (image, [] (juce::Colour c)
                               { return c.getBlue() > 170 && c.getRed() > c.getGreen() + 30; }))
        << "the sung pitch in violet";
    EXPECT_TRUE (pixelMatches (image, [] (juce::Colour c)
                               { return c.getRed() > 170 && c.getGreen() > 110 && c.getBlue() < 90; }))
        << "the harmony in amber";
}

TEST_F (PitchCsvPlot, UnwritableResultsFailBeforeRendering)
{
    const auto input = writeVowel ("in.wav", sharpC4Hz, 0.3);
    const struct
    {
        juce::StringArray arguments;
        const char* expected;
    } cases[] = {
        { { "--plot", path ("no/such/folder/p.png") }, "folder does not exist" },
        { { "--pitch-csv", path ("no/such/folder/p.csv") }, "folder does not exist" },
        { { "--pitch-csv", "p.csv", "--block", "65536" }, "--block of at most 65408" },
        { { "--plot", " " }, "--plot needs a value" },
    };
    for (const auto& c : cases)
    {
        const auto run = render (input, c.arguments);
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.text.startsWith ("velquist-render: error: ") && run.text.contains (c.expected))
            << run.text;
        // The error must be the whole output, with no usage text or progress after it.
        EXPECT_EQ (juce::StringArray::fromLines (run.text.trimEnd()).size(), 1) << run.text;
        // The cases share one folder, so an output left by an earlier case would also fail the
        // later ones.
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists()) << "nothing rendered";
    }
}

} // namespace
