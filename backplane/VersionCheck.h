#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>

#include "OstrelExceptions.h"

namespace backplane {

// Accepts `actual` if it is one of `allowed`; otherwise throws InvalidVersionException listing
// the allowed words in order, all in lower-case hexadecimal without prefix or padding.
inline void CheckVersion(const std::string& name, std::initializer_list<uint32_t> allowed,
                         uint32_t actual) {
    if (std::find(allowed.begin(), allowed.end(), actual) != allowed.end()) return;
    std::ostringstream message;
    message << "Incompatible version for " << name << ". Required is one of:" << std::hex;
    for (uint32_t word : allowed) message << ' ' << word;
    message << ", actual: " << actual;
    throw velor::InvalidVersionException(message.str());
}

}  // namespace backplane
