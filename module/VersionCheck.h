#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velor {

// A firmware version requirement: the accepted version words, in the order the message lists
// them, and what is being tested.
struct VersionRequirement {
    std::vector<uint32_t> allowed;
    std::string name;
};

// Throws InvalidVersionException unless `actual` is one of the allowed words.
void CheckVersion(const VersionRequirement& requirement, uint32_t actual);

// Throws InvalidVersionException unless the PCI driver reports exactly the expected version.
void CheckDriverVersion(const std::string& expected, const std::string& actual);

}  // namespace velor
