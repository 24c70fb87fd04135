/*
 * Reads point scatterers from a text file, strictly: a line either parses whole or stops the load
 * with an exception. LoadScatterers trims each line, passes over blanks and comments, and tries
 * ParseScatterer first; only when that fails on the file's first line does IsHeader get a say.
 * Lengths are converted from millimetres to metres on the way in.
 */
#include "sim/medium/Medium.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace sim {

namespace {

constexpr float MM = 1e-3f;

// The carriage return is in the set so that files with CRLF line ends parse the same, as getline
// removes only the newline.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool ParseFloat(std::string_view text, float& value) {
    text = Trim(text);
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must consume the whole field, so "1.5mm" fails, and isfinite turns away "inf" and
    // "nan", which from_chars accepts.
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// "x,z,reflectivity" (millimetres, millimetres, amplitude).
bool ParseScatterer(std::string_view line, Scatterer& scatterer) {
    float values[3];
    for (int i = 0; i < 3; ++i) {
        const auto comma = line.find(',');
        // Fields 0 and 1 must be followed by a comma and field 2 must not, so both "1,2" and
        // "1,2,3,4" are refused.
        if ((i < 2) == (comma == std::string_view::npos)) return false;
        if (!ParseFloat(line.substr(0, comma), values[i])) return false;
        line = i < 2 ? line.substr(comma + 1) : std::string_view{};
    }
    // Written only once all three fields have parsed; "-8,16,3" becomes x = -0.008, z = 0.016,
    // reflectivity 3.
    scatterer = {values[0] * MM, values[1] * MM, values[2]};
    return true;
}

// A header names the three columns: three fields, none of them empty or a number.
bool IsHeader(std::string_view line) {
    int fields = 0;
    for (;;) {
        const auto comma = line.find(',');
        const std::string_view field = line.substr(0, comma);
        float number;
        if (Trim(field).empty() || ParseFloat(field, number)) return false;
        ++fields;
        if (comma == std::string_view::npos) return fields == 3;
        line = line.substr(comma + 1);
    }
}

std::runtime_error BadLine(const std::string& path, unsigned number, std::string_view text) {
    constexpr size_t SHOWN = 60;
    std::string shown(text.substr(0, SHOWN));
    if (text.size() > SHOWN) shown += "...";
    return std::runtime_error(path + ":" + std::to_string(number) +
                              ": expected x,z,reflectivity (millimetres), found '" + shown + "'");
}

}  // namespace

std::vector<Scatterer> LoadScatterers(const std::string& path) {
    std::error_code error;
    // The error_code overload does not throw; a missing path gives false here and is reported when
    // the open fails.
    if (std::filesystem::is_directory(path, error))
        throw std::runtime_error(path + " is a directory, not a CSV file of scatterers");
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read scatterers from " + path);
    std::vector<Scatterer> scatterers;
    std::string line;
    // The number counts skipped lines too, so errors give the true line in the file, and a header
    // below a comment is not accepted.
    for (unsigned number = 1; std::getline(file, line); ++number) {
        const std::string_view text = Trim(line);
        if (text.empty() || text.front() == '#') continue;
        Scatterer scatterer;
        if (ParseScatterer(text, scatterer)) {
            scatterers.push_back(scatterer);
        } else if (number != 1 || !IsHeader(text)) {
            throw BadLine(path, number, text);
        }
    }
    // getline stops on a read error as well as at the end of the file; without this check a
    // partial list would pass as complete.
    if (file.bad()) throw std::runtime_error("cannot read scatterers from " + path);
    // A medium without scatterers is medium=none; an empty file is a mistake.
    if (scatterers.empty())
        throw std::runtime_error(path +
                                 ": no scatterers (lines of x,z,reflectivity in millimetres)");
    return scatterers;
}

}  // namespace sim
