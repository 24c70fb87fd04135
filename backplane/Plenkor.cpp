#include "backplane/Plenkor.h"

#include <fmt/format.h>

#include <memory>

namespace {

constexpr uint32_t REQUIRED_VERSION = 0xFFE07334;

}  // namespace

// Probes the backplane with 32-bit Avalon addresses. Firmware that decodes only 8-bit addresses
// reads back a version of 0 there; it gets the 8-bit driver without a version check.
extern "C" IPlenk* GetPlenkor(II2CMaster* master) {
    if (master == nullptr) throw plenk::PlenkException("No I2C master given");
    auto wide = std::make_unique<plenk::Plenkor<uint32_t>>(master);
    const uint32_t version = wide->GetFirmwareVersion();
    if (version == 0) {
        wide.reset();
        return new plenk::Plenkor<uint8_t>(master);
    }
    if (version != REQUIRED_VERSION) {
        throw plenk::PlenkException(fmt::format(
            "Incompatible firmware version for Plenk module. Required: {:x}, Actual: {:x}",
            REQUIRED_VERSION, version));
    }
    return wide.release();
}
