#pragma once

// The medium in front of the transducer array: point scatterers in the imaging plane, the speed
// of sound and the attenuation that the echoes meet on their way.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bus/SimExport.h"

namespace sim {

// One point scatterer: lateral position x (0 under the middle of the array), depth z (metres),
// and the signed amplitude of its echo relative to a unit reflector.
struct Scatterer {
    float x;
    float z;
    float reflectivity;
};

struct Medium {
    float speedOfSound = 1540.0f;  // m/s
    float attenuation = 0.5f;      // dB per cm and MHz, one way
    std::vector<Scatterer> scatterers;
};

// Scatterers from a CSV file: one scatterer a line, "x,z,reflectivity" with x and z in
// millimetres; blank lines and lines starting with '#' are skipped, so is a first line of three
// fields none of which is a number (a header). std::runtime_error naming the file, and the line,
// for anything else: a directory, a line that is not three numbers, a file without scatterers.
SIM_EXPORT std::vector<Scatterer> LoadScatterers(const std::string& path);

}  // namespace sim
