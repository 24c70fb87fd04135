/*
 * Compares versions by exact match and turns a mismatch into an InvalidVersionException whose text
 * names both sides.
 */
#include "module/VersionCheck.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "OstrelExceptions.h"

namespace velor {

void CheckVersion(const VersionRequirement& requirement, uint32_t actual) {
    const auto& allowed = requirement.allowed;
    // An empty list matches nothing and so ends in the exception.
    if (std::find(allowed.begin(), allowed.end(), actual) != allowed.end()) return;
    std::ostringstream message;
    // std::hex stays in effect on the stream, so `actual` is in hex too: 16 prints as 10.
    message << "Incompatible version for " << requirement.name
            << ". Required is one of:" << std::hex;
    for (uint32_t word : allowed) message << ' ' << word;
    message << ", actual: " << actual;
    throw InvalidVersionException(message.str());
}

void CheckDriverVersion(const std::string& expected, const std::string& actual) {
    if (expected != actual) {
        throw InvalidVersionException(fmt::format(
            "Invalid ostrel driver version, expected: '{}', actual: '{}'.", expected, actual));
    }
}

}  // namespace velor
