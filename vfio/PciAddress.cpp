/*
 * Converts a PCI function's address between its Linux name, its four numbers and the platform's
 * slot.
 */
#include "vfio/PciAddress.h"

#include <fmt/format.h>

#include <cstdio>

namespace vfio {

namespace {

constexpr uint32_t BUS_BITS = 8;
constexpr uint32_t BUS_MASK = 0xFF;
constexpr uint32_t DEVICE_MAX = 31;
constexpr uint32_t FUNCTION_MAX = 7;
constexpr uint32_t DOMAIN_MAX = 0xFFFF;

}  // namespace

std::string PciAddress::ToString() const {
    return fmt::format("{:04x}:{:02x}:{:02x}.{:x}", domain, bus, device, function);
}

platform::PciSlot PciAddress::ToSlot() const {
    // Domain 1 with bus 3 gives 0x103, which FromSlot splits into 1 and 3 again; the bus must stay
    // below 256 for that.
    return {bus | domain << BUS_BITS, device, function};
}

PciAddress PciAddress::FromSlot(const platform::PciSlot& slot) {
    return {slot.bus >> BUS_BITS, slot.bus & BUS_MASK, slot.slot, slot.function};
}

std::optional<PciAddress> PciAddress::Parse(const std::string& name) {
    PciAddress address;
    int end = 0;
    if (name.size() != 12 ||
        std::sscanf(name.c_str(), "%4x:%2x:%2x.%1x%n", &address.domain, &address.bus,
                    &address.device, &address.function, &end) != 4) {
        return std::nullopt;
    }
    // %n stores the number of characters consumed, so 12 means the whole name was read. Two
    // hexadecimal digits allow more than PCI does: device "20" is 32, above 31, and gives null.
    if (end != 12 || address.domain > DOMAIN_MAX || address.device > DEVICE_MAX ||
        address.function > FUNCTION_MAX) {
        return std::nullopt;
    }
    return address;
}

}  // namespace vfio
