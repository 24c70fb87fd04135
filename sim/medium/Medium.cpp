#include "sim/medium/Medium.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace sim {

namespace {

constexpr float MM = 1e-3f;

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
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// "x,z,reflectivity" (millimetres, millimetres, amplitude).
bool ParseScatterer(std::string_view line, Scatterer& scatterer) {
    float values[3];
    for (int i = 0; i < 3; ++i) {
        const auto comma = line.find(',');
        if ((i < 2) == (comma == std::string_view::npos)) return false;
        if (!ParseFloat(line.substr(0, comma), values[i])) return false;
        line = i < 2 ? line.substr(comma + 1) : std::string_view{};
    }
    scatterer = {values[0] * MM, values[1] * MM, values[2]};
    return true;
}

}  // namespace

std::vector<Scatterer> LoadScatterers(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read scatterers from " + path);
    std::vector<Scatterer> scatterers;
    std::string line;
    for (unsigned number = 1; std::getline(file, line); ++number) {
        const std::string_view text = Trim(line);
        if (text.empty() || text.front() == '#') continue;
        Scatterer scatterer;
        if (ParseScatterer(text, scatterer)) {
            scatterers.push_back(scatterer);
        } else if (number != 1) {
            throw std::runtime_error(path + ":" + std::to_string(number) +
                                     ": expected x,z,reflectivity (millimetres)");
        }
    }
    return scatterers;
}

}  // namespace sim
