#include "backplane/Plenkit.h"

#include <memory>

#include "backplane/VersionCheck.h"

// Probes the backplane with 32-bit Avalon addresses. Firmware that decodes only 8-bit addresses
// reads back a version of 0 there; it gets the 8-bit driver without a version check.
extern "C" IPlenk* GetPlenkit(II2CMaster* master) {
    if (master == nullptr) throw plenkit::PlenkitException("No I2C master given");
    auto wide = std::make_unique<plenkit::Plenkit<uint32_t>>(master);
    const uint32_t version = wide->GetFirmwareVersion();
    if (version == 0) {
        wide.reset();
        return new plenkit::Plenkit<uint8_t>(master);
    }
    backplane::CheckVersion("Plenkit firmware", {0x79491436, 0xDABD86BA, 0x243A5479}, version);
    return wide.release();
}
