#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "pcie/Platform.h"

namespace vfio {

// A PCI function as Linux names it: domain:bus:device.function, "0000:03:00.0". The platform
// API's slot has no domain; it travels in the bus number's upper bits (bus | domain << 8), so a
// board in domain 0 keeps its plain bus number.
struct PciAddress {
    uint32_t domain = 0;
    uint32_t bus = 0;
    uint32_t device = 0;
    uint32_t function = 0;

    auto operator<=>(const PciAddress&) const = default;

    std::string ToString() const;
    platform::PciSlot ToSlot() const;
    static PciAddress FromSlot(const platform::PciSlot& slot);
    // Null for a name that is no PCI address.
    static std::optional<PciAddress> Parse(const std::string& name);
};

}  // namespace vfio
