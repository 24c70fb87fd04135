#pragma once

#include <stdexcept>
#include <string>

#include "sim/bus/SimExport.h"

namespace sim {

// A setting of the simulated bus that cannot be taken: its message names where it came from, the
// key, the value as given and what the key accepts.
class SIM_EXPORT ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace sim
