// Rewrites the scale points of the LV2 bundle's choice parameters as choice indices.
//
// JUCE 7.0.5's LV2 wrapper declares each choice parameter's range and default as indices
// (0 .. N-1) but its scale points as normalised values (0 .. 1), so a host lists the wrong
// labels and, picking a label, sends a value the plug-in reads as another choice. A parameter
// whose scale points already are indices (a fixed JUCE) is left as it is.
// Usage: velquist-lv2-scale-points path/to/dsp.ttl

#include <cmath>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const std::regex valueLine (R"(^(\s*rdf:value\s+)([-+0-9.eE]+)(\s*;.*)$)");
const std::regex maximumLine (R"(^\s*lv2:maximum\s+([-+0-9.eE]+).*$)");

bool isBlockEnd (const std::string& line)
{
    const auto end = line.find_last_not_of (" \t\r");
    return end != std::string::npos && line[end] == '.' &&
           (end == 0 || line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == ']');
}

void fixBlock (std::vector<std::string>& block)
{
    double maximum = 0.0;
    bool enumeration = false;
    std::vector<double> values;
    for (const auto& line : block)
    {
        std::smatch match;
        if (std::regex_match (line, match, maximumLine))
            maximum = std::stod (match[1].str());
        if (line.find ("lv2:enumeration") != std::string::npos)
            enumeration = true;
        if (std::regex_match (line, match, valueLine))
            values.push_back (std::stod (match[2].str()));
    }

    bool normalised = !values.empty();
    bool fractional = false;
    for (const double v : values)
    {
        normalised = normalised && v >= 0.0 && v <= 1.0;
        fractional = fractional || v != std::floor (v);
    }
    if (!enumeration || maximum <= 1.0 || !normalised || !fractional)
        return;

    for (auto& line : block)
    {
        std::smatch match;
        if (std::regex_match (line, match, valueLine))
        {
            const auto index = (long) std::lround (std::stod (match[2].str()) * maximum);
            line = match[1].str() + std::to_string (index) + match[3].str();
        }
    }
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: velquist-lv2-scale-points dsp.ttl" << std::endl;
        return 2;
    }

    std::ifstream in (argv[1]);
    if (!in)
    {
        std::cerr << "velquist-lv2-scale-points: cannot read " << argv[1] << std::endl;
        return 1;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    in.close();

    std::ostringstream out;
    std::vector<std::string> block;
    auto flush = [&]
    {
        fixBlock (block);
        for (const auto& line : block)
            out << line << '\n';
        block.clear();
    };
    for (const auto& line : lines)
    {
        block.push_back (line);
        if (isBlockEnd (line))
            flush();
    }
    flush();

    std::ofstream result (argv[1], std::ios::trunc);
    result << out.str();
    return result ? 0 : 1;
}
