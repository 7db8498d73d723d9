// Side-by-side cost of LV2 plug-ins in one lilv host: Velquist's LV2 at correction only and at
// every factory preset, against x42's fat1, over the same audio (the demo phrase followed by a
// sung vowel with vibrato), at each rate and block size. Settings alternate within every
// repetition, so a busy machine slows them alike; the figures are medians over repetitions of
// the thread CPU time inside run(), as a real-time factor (seconds of audio per CPU second).
//
// Usage: velquist-lv2-bench [--reps N] [--rates 48000,96000] [--blocks 64,256] [--only TEXT]
//                           [--plugin URI [--control SYMBOL=VALUE]...]
//        velquist-lv2-bench --apply IN.wav OUT.wav --plugin URI [--control SYMBOL=VALUE]...
//   (--apply: the plug-in over a mono file in 256-sample blocks, its reported latency taken off,
//   so that another plug-in's output can be measured as a black box, as the sound report does)
// LV2_PATH must include the directory that holds Velquist.lv2.

#include "../BenchSupport.h"
#include "Lv2Instance.h"
#include "processor/FactoryPresets.h"
#include "processor/VelquistAudioProcessor.h"
#include "support/WavFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using velquist::bench::Lv2Instance;
using velquist::bench::UridMap;

// Besides picking the plug-in out of the lilv world, this is the stem of its property URIs, which
// measure() forms by adding a colon and a parameter id.
const std::string velquistUri = "https://quillmere.example.com/plugins/velquist";
const std::string fat1Uri = "http://gareus.org/oss/lv2/fat1";

// One row of the tables: a plug-in and the values it is measured with. Objects are filled by
// position in braces, here and in main(), so a change in the order of the fields has to be carried
// through to those places.
struct Setting
{
    std::string name;
    std::string pluginUri;
    std::vector<std::pair<std::string, float>> controls;   ///< control ports by symbol
    std::vector<std::pair<std::string, float>> properties; ///< patch:Set by parameter id
};

/** Velquist's parameters that every measured setting shares: C major, scale lock, live mode. */
std::vector<std::pair<std::string, float>> velquistBase()
{
    // These go in front of the values that defaultSettings() adds for each Velquist setting, so
    // they are also queued first.
    return { { "tuneMode", 0.0f },
             { "rootNote", 0.0f },
             { "scaleType", 1.0f },
             { "lowLatency", 1.0f },
             { "bypass", 0.0f } };
}

// Builds the list with fat1 in front. main() takes the setting at index 0 as the reference of its
// ratio column, so nothing may be put ahead of it.
std::vector<Setting> defaultSettings()
{
    std::vector<Setting> settings;

    Setting fat1{ "fat1 (C major)", fat1Uri, {}, {} };
    fat1.controls = { { "mode", 0.0f },
                      { "filter", 0.02f },
                      { "corr", 1.0f },
                      { "bias", 0.0f },
                      { "fastmode", 0.0f } };
    for (int n = 0; n < 12; ++n)
    {
        // Counted in semitones from C, 1, 3, 6, 8 and 10 are the black keys, which leaves 0, 2, 4,
        // 5, 7, 9 and 11 switched on.
        const bool inCMajor = !(n == 1 || n == 3 || n == 6 || n == 8 || n == 10);
        char symbol[8];
        // The symbols run from m00 to m11: three characters and the terminator, which fit the
        // buffer of eight.
        std::snprintf (symbol, sizeof (symbol), "m%02d", n);
        fat1.controls.emplace_back (symbol, inCMajor ? 1.0f : 0.0f);
    }
    settings.push_back (fat1);

    // Correction only: harmony off, every effect at zero, Clean; the tuning at its defaults.
    Setting correction{ "Velquist correction only", velquistUri, {}, velquistBase() };
    // The list is appended to the shared values already in the setting, and measure() queues the
    // properties in the order they stand here.
    for (auto [id, value] : std::vector<std::pair<std::string, float>>{ { "formant", 0.0f },
                                                                        { "transpose", 0.0f },
                                                                        { "mix", 100.0f },
                                                                        { "harmonyMode", 0.0f },
                                                                        { "harmonyLevel", 0.0f },
                                                                        { "deEsser", 0.0f },
                                                                        { "compress", 0.0f },
                                                                        { "tone", 0.0f },
                                                                        { "character", 0.0f },
                                                                        { "doubler", 0.0f },
                                                                        { "delay", 0.0f },
                                                                        { "reverb", 0.0f } })
        correction.properties.emplace_back (id, value);
    settings.push_back (correction);

    // The preset table names its parameters through a processor's references.
    const auto processor = std::make_unique<velquist::VelquistAudioProcessor>();
    // One setting per preset. Its values follow the shared ones, so an id found in both lists is
    // queued twice, with the preset's value second.
    for (const auto& preset : velquist::getFactoryPresets())
    {
        Setting s{ "Velquist " + preset.name.toStdString(), velquistUri, {}, velquistBase() };
        // The ids are copied into strings and the values into floats, so the settings stay usable
        // after the processor is destroyed at the end of this function.
        for (auto [parameter, value] : velquist::getPresetValues (preset, processor->params))
            s.properties.emplace_back (parameter->getParameterID().toStdString(), value);
        settings.push_back (s);
    }
    return settings;
}

// What one pass over the audio gives; main() gathers these over the repetitions into a Cell.
struct Measurement
{
    double realTimeFactor;
    std::vector<double> demoBlockShares; ///< each demo block's run() time over its duration
    double outputRms;
};

// Runs one setting once over the audio with an instance of its own, so no reverb tail or detector
// state passes from one measurement to the next. Controls and properties are set before the loop,
// because the queued properties go out with the first block.
Measurement measure (LilvWorld* world, const LilvPlugin* plugin, UridMap& urids, const Setting& setting,
                     const std::vector<float>& audio, size_t demoLength, double rate, int block)
{
    Lv2Instance instance (world, plugin, urids, rate, block);
    if (!instance.isValid())
    {
        // A plug-in that was found but cannot start ends the whole program, since a table with a
        // row left out could not be compared.
        std::fprintf (stderr, "cannot instantiate %s\n", setting.pluginUri.c_str());
        std::exit (1);
    }
    // An unknown symbol gives a warning and the run goes on, so a mistyped --control shows up on
    // stderr and not as a failure.
    for (auto& [symbol, value] : setting.controls)
        if (!instance.setControl (symbol, value))
            std::fprintf (stderr, "warning: %s has no control port %s\n", setting.pluginUri.c_str(),
                          symbol.c_str());
    // For instance, the id "mix" becomes the plug-in's URI followed by ":mix".
    for (auto& [id, value] : setting.properties)
        instance.queueProperty (setting.pluginUri + ":" + id, value);

    Measurement m{ 0.0, {}, 0.0 };
    double cpu = 0.0, sumSquares = 0.0;
    // The time a block lasts when played, which is the budget its CPU time is held against: 64
    // samples at 48000 Hz last 1.33 ms.
    const double blockSeconds = block / rate;
    // Only whole blocks are run; a remainder shorter than a block at the end of the audio is left
    // out.
    for (size_t start = 0; start + (size_t) block <= audio.size(); start += (size_t) block)
    {
        const double seconds = instance.runBlock (audio.data() + start, block);
        cpu += seconds;
        // A block counts towards the demo only if it ends inside it. With a demo of 1000 samples
        // and blocks of 256, those starting at 0, 256 and 512 count, while the one at 768 reaches
        // into the vowel and does not.
        if (start + (size_t) block <= demoLength)
            m.demoBlockShares.push_back (seconds / blockSeconds);
        for (int i = 0; i < block; ++i)
            sumSquares += (double) instance.firstOutput()[i] * instance.firstOutput()[i];
    }
    // The integer division rounds down to the samples really run, so the skipped remainder does
    // not flatter the factor: 1000 samples in blocks of 256 count as 768.
    const double audioSeconds = (double) (audio.size() / (size_t) block * (size_t) block) / rate;
    // The floor keeps the division finite when the CPU clock reports no time at all.
    m.realTimeFactor = audioSeconds / std::max (cpu, 1.0e-9);
    // Seconds times rate gives back the number of samples summed above.
    m.outputRms = std::sqrt (sumSquares / (audioSeconds * rate));
    return m;
}

/** --apply: the plug-in over a file; the output lined up with the input by the latency the
    plug-in reports on its "latency" port (if any), as long as the input. */
int applyToFile (const Setting& setting, const std::string& inPath, const std::string& outPath)
{
    double rate = 0.0;
    const auto input = velquist::test::readWav (juce::File (inPath), rate);
    // An empty buffer is how a file that could not be read shows itself here, and a file without
    // samples is treated the same way.
    if (input.getNumSamples() == 0)
    {
        std::fprintf (stderr, "cannot read %s\n", inPath.c_str());
        return 1;
    }
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, setting.pluginUri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    // The node is needed for the lookup alone. The plug-in found belongs to the world and stays
    // valid until the world is freed.
    lilv_node_free (uri);
    // Stays at failure until the output file has been written, so a missing plug-in needs no
    // further handling.
    int status = 1;
    if (plugin == nullptr)
        std::fprintf (stderr, "LV2 plug-in %s not found\n", setting.pluginUri.c_str());
    else
    {
        // The map and the instance live inside this branch, so both are destroyed before
        // lilv_world_free() takes away the world they were made from.
        UridMap urids;
        constexpr int block = 256;
        Lv2Instance instance (world, plugin, urids, rate, block);
        for (auto& [symbol, value] : setting.controls)
            if (!instance.setControl (symbol, value))
                std::fprintf (stderr, "warning: no control port %s\n", symbol.c_str());
        const int length = input.getNumSamples();
        // The zeros after the input push out what the plug-in still holds back by its latency.
        // They amount to 64 blocks, so even with the last partial block dropped, a latency of up
        // to 16129 samples still leaves a full-length result.
        std::vector<float> in ((size_t) length + 16384, 0.0f), out;
        std::copy (input.getReadPointer (0), input.getReadPointer (0) + length, in.begin());
        // A value of -1 means not yet read. The port is an output that the plug-in fills while
        // running, so it is read after the first block and then kept.
        int latency = -1;
        for (size_t start = 0; start + (size_t) block <= in.size(); start += (size_t) block)
        {
            instance.runBlock (in.data() + start, block);
            if (latency < 0)
                latency = std::max (0, (int) std::lround (instance.getControl ("latency")));
            // The output is copied at once because firstOutput() only holds the last block.
            out.insert (out.end(), instance.firstOutput(), instance.firstOutput() + block);
            // Enough has come out once the input's length plus the latency is there; the rest of
            // the padding need not be run.
            if (out.size() >= (size_t) (length + latency))
                break;
        }
        juce::AudioBuffer<float> result (1, length);
        result.clear();
        // With a latency of 1024, result sample 0 is output sample 1024. If the output ends early,
        // the remaining samples keep the silence from clear().
        for (int i = 0; i < length && (size_t) (i + latency) < out.size(); ++i)
            result.setSample (0, i, out[(size_t) (i + latency)]);
        status = velquist::test::writeWav (juce::File (outPath), result, rate) ? 0 : 1;
        std::printf ("latency %d\n", latency);
    }
    lilv_world_free (world);
    return status;
}

// Takes its argument by value, so sorting leaves the caller's order alone; the block shares must
// stay in time order. An even count gives the mean of the middle two: 1, 2, 3, 10 gives 2.5.
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

// Nearest rank, with no interpolation, so the result is a value that was measured. With 150 values
// and p = 0.99, ceil(148.5) - 1 gives index 148, the second largest; with 10 values it is the
// maximum. p is expected to be above 0.
double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (size_t) std::ceil (p * (double) v.size()) - 1)];
}

// Reads whole numbers parted by commas. atoi() stops at the comma, the inner loop then moves up to
// it, and a trailing comma adds no entry. Text that is not a number counts as 0, and an empty text
// gives an empty list.
std::vector<int> parseList (const char* text)
{
    std::vector<int> values;
    for (const char* p = text; *p != 0;)
    {
        values.push_back (std::atoi (p));
        while (*p != 0 && *p != ',')
            ++p;
        if (*p == ',')
            ++p;
    }
    return values;
}
} // namespace

int main (int argc, char** argv)
{
    int reps = 5;
    std::vector<int> rates{ 48000, 96000 }, blocks{ 64, 256 };
    std::string only;
    std::vector<Setting> settings = defaultSettings();
    // Kept apart from the defaults while parsing, so that --control always refers to the latest
    // --plugin and --apply can take the first one.
    std::vector<Setting> extra;
    std::string applyIn, applyOut;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // An option that lacks its value matches no branch and ends in the usage message with exit
        // code 2.
        const bool hasValue = i + 1 < argc;
        if (arg == "--reps" && hasValue)
            reps = std::max (1, std::atoi (argv[++i]));
        else if (arg == "--rates" && hasValue)
            rates = parseList (argv[++i]);
        else if (arg == "--blocks" && hasValue)
            blocks = parseList (argv[++i]);
        else if (arg == "--only" && hasValue)
            only = argv[++i];
        else if (arg == "--apply" && i + 2 < argc)
            applyIn = argv[i + 1], applyOut = argv[i + 2], i += 2;
        else if (arg == "--plugin" && hasValue)
            extra.push_back ({ argv[i + 1], argv[i + 1], {}, {} }), ++i;
        else if (arg == "--control" && hasValue && !extra.empty())
        {
            const std::string pair = argv[++i];
            // Split at the first equals sign: "corr=1" becomes the symbol corr and the value 1.
            const auto eq = pair.find ('=');
            extra.back().controls.emplace_back (pair.substr (0, eq), std::stof (pair.substr (eq + 1)));
        }
        else
        {
            std::fprintf (stderr,
                          "usage: %s [--reps N] [--rates R,R] [--blocks B,B] [--only TEXT] "
                          "[--plugin URI [--control SYMBOL=VALUE]...]\n",
                          argv[0]);
            return 2;
        }
    }
    if (!applyIn.empty())
        return extra.empty() ? 2 : applyToFile (extra.front(), applyIn, applyOut);
    // Appended at the end, which leaves fat1 at index 0.
    settings.insert (settings.end(), extra.begin(), extra.end());
    if (!only.empty())
        settings.erase (std::remove_if (settings.begin(), settings.end(),
                                        [&] (const Setting& s) {
                                            // fat1 survives the filter whatever its name, because
                                            // the ratio column needs it.
                                            return s.name.find (only) == std::string::npos &&
                                                   s.pluginUri != fat1Uri;
                                        }),
                        settings.end());

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    const LilvPlugins* plugins = lilv_world_get_all_plugins (world);
    // Runs parallel to settings, index by index, so it is filled only after the filter has settled
    // which settings remain.
    std::vector<const LilvPlugin*> pluginOf;
    for (const auto& s : settings)
    {
        LilvNode* uri = lilv_new_uri (world, s.pluginUri.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (plugins, uri);
        lilv_node_free (uri);
        // Stops before anything is measured, so a long run does not fail halfway for want of a
        // plug-in.
        if (plugin == nullptr)
        {
            std::fprintf (stderr, "LV2 plug-in %s not found (is LV2_PATH set?)\n", s.pluginUri.c_str());
            return 1;
        }
        pluginOf.push_back (plugin);
    }

    UridMap urids;
    // Collects one figure per repetition for a single combination of rate, block size and setting.
    struct Cell
    {
        std::vector<double> factors, p50, p99, worst;
        std::vector<double> leastShares; ///< each demo block's least share over the repetitions
        double rms = 0.0;
    };
    // cells[rate][block][setting]
    std::vector<std::vector<std::vector<Cell>>> cells (
        rates.size(), std::vector<std::vector<Cell>> (blocks.size(), std::vector<Cell> (settings.size())));
    std::vector<std::vector<float>> audioByRate;
    std::vector<size_t> demoLengthByRate;
    for (int rate : rates)
    {
        auto audio = velquist::bench::demoVoice (rate);
        // Noted before the vowel is appended, as it marks where the demo ends in the joined audio.
        demoLengthByRate.push_back (audio.size());
        const auto vowel = velquist::bench::sungVowel (rate);
        audio.insert (audio.end(), vowel.begin(), vowel.end());
        audioByRate.push_back (std::move (audio));
    }

    for (int r = 0; r < reps; ++r)
        for (size_t ri = 0; ri < rates.size(); ++ri)
            for (size_t bi = 0; bi < blocks.size(); ++bi)
                for (size_t si = 0; si < settings.size(); ++si)
                {
                    const auto m = measure (world, pluginOf[si], urids, settings[si], audioByRate[ri],
                                            demoLengthByRate[ri], rates[ri], blocks[bi]);
                    auto& cell = cells[ri][bi][si];
                    cell.factors.push_back (m.realTimeFactor);
                    cell.p50.push_back (median (m.demoBlockShares));
                    cell.p99.push_back (percentile (m.demoBlockShares, 0.99));
                    cell.worst.push_back (
                        *std::max_element (m.demoBlockShares.begin(), m.demoBlockShares.end()));
                    // Overwritten each time, so the level printed is that of the last repetition.
                    cell.rms = m.outputRms;
                    if (cell.leastShares.empty())
                        cell.leastShares = m.demoBlockShares;
                    // Block b covers the same samples in every repetition, so the shares can be
                    // compared one by one: 2.1 %, 1.8 % and 1.9 % leave 1.8 %.
                    for (size_t b = 0; b < cell.leastShares.size() && b < m.demoBlockShares.size(); ++b)
                        cell.leastShares[b] = std::min (cell.leastShares[b], m.demoBlockShares[b]);
                }

    std::printf ("Audio: the demo phrase (%.2f s) then a sung vowel with vibrato (2 s); %d repetitions.\n",
                 (double) demoLengthByRate.front() / rates.front(), reps);
    std::printf ("x_rt: seconds of audio per CPU second in run() (median, min-max); ratio: x_rt over fat1's "
                 "in the same run (>= 1: cheaper than fat1).\n");
    std::printf ("Block cost over the demo: one run() call's CPU time as %% of its block's duration "
                 "(median over repetitions of each run's median, 99th percentile, maximum).\n");
    for (size_t ri = 0; ri < rates.size(); ++ri)
        for (size_t bi = 0; bi < blocks.size(); ++bi)
        {
            std::printf ("\nrate %d Hz, block %d\n", rates[ri], blocks[bi]);
            std::printf ("  %-34s %8s %17s %7s %8s %8s %8s %9s\n", "setting", "x_rt", "min-max", "ratio",
                         "p50 %", "p99 %", "max %", "out dBFS");
            // Index 0 is fat1, put first by defaultSettings() and spared by the --only filter.
            const double fat1 = median (cells[ri][bi][0].factors);
            for (size_t si = 0; si < settings.size(); ++si)
            {
                const auto& c = cells[ri][bi][si];
                const double x = median (c.factors);
                char range[32];
                std::snprintf (range, sizeof (range), "%.0f-%.0f",
                               *std::min_element (c.factors.begin(), c.factors.end()),
                               *std::max_element (c.factors.begin(), c.factors.end()));
                // A setting at 300 times real time against fat1 at 200 has the ratio 1.50. The
                // floor under the level makes silence print as -200 dB instead of minus infinity.
                std::printf ("  %-34s %8.1f %17s %7.2f %8.2f %8.2f %8.2f %9.1f\n", settings[si].name.c_str(),
                             x, range, settings[si].pluginUri == fat1Uri ? 1.0 : x / fat1,
                             100.0 * median (c.p50), 100.0 * median (c.p99), 100.0 * median (c.worst),
                             20.0 * std::log10 (std::max (c.rms, 1.0e-10)));
            }

            // What the code costs, block by block, with most of the machine's noise gone: a block
            // that is slow in every repetition is slow because of what it computes.
            std::printf ("  each demo block's least cost over the repetitions, %% of its duration:\n");
            std::printf ("  %-34s %8s %8s %8s %10s %10s\n", "setting", "p50 %", "p99 %", "max %", "max/p50",
                         "max block");
            for (size_t si = 0; si < settings.size(); ++si)
            {
                const auto& least = cells[ri][bi][si].leastShares;
                if (least.empty())
                    continue;
                // The distance from the start is the block's number, which leads back to the place
                // in the phrase: block 100 of 256 samples at 48000 Hz starts at 0.53 s.
                const auto worst = std::max_element (least.begin(), least.end());
                const double leastMedian = median (least);
                std::printf ("  %-34s %8.2f %8.2f %8.2f %10.1f %10d\n", settings[si].name.c_str(),
                             100.0 * leastMedian, 100.0 * percentile (least, 0.99), 100.0 * *worst,
                             *worst / std::max (leastMedian, 1.0e-12), (int) (worst - least.begin()));
            }
        }

    lilv_world_free (world);
    return 0;
}
