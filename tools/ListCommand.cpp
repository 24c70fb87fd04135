// `ostrel list`: every module board on the PCI bus, one line each.
#include <fmt/format.h>

#include <memory>
#include <string>

#include "Command.h"
#include "Ostrel.h"
#include "OstrelExceptions.h"
#include "module/BoardMap.h"
#include "pcie/Platform.h"

namespace {

using kaldo::board::DEVICE_ID;
using kaldo::board::VENDOR_ID;

constexpr const char* ROW = "{:<5}  {:<7}  {:<9}  {:<9}  {}\n";

// Opening the board after the last one fails with the device's "No matching device" message.
bool PastTheLastBoard(const kaldo::PCIDeviceException& error) {
    return std::string(error.what()).find("No matching device was found") != std::string::npos;
}

// A failed scan is the bus's failure, not a board's: no later index can do better.
bool ScanFailed(const kaldo::PCIDeviceException& error) {
    return std::string(error.what()).find("Failed scanning the PCI bus") != std::string::npos;
}

// One board's line; false when the board could not be opened (its line says why).
bool PrintBoard(unsigned index) {
    try {
        std::unique_ptr<IOstrel> module(GetOstrel(index));
        fmt::print(ROW, index, module->GetID(), fmt::format("{:#06x}", VENDOR_ID),
                   fmt::format("{:#06x}", DEVICE_ID),
                   fmt::format("{:#010x}", module->GetFirmwareVersion()));
        return true;
    } catch (const kaldo::PCIDeviceException& e) {
        if (PastTheLastBoard(e) || ScanFailed(e)) throw;
        fmt::print(ROW, index, "-", "-", "-", e.what());
    } catch (const std::exception& e) {
        fmt::print(ROW, index, "-", "-", "-", e.what());
    }
    return false;
}

int List() {
    fmt::print(ROW, "Index", "Slot ID", "Vendor ID", "Device ID", "Firmware version");
    unsigned index = 0;
    bool allOpened = true;
    try {
        for (; index < platform::MAX_SCAN_DEVICES; ++index) allOpened &= PrintBoard(index);
    } catch (const kaldo::PCIDeviceException& e) {
        if (!PastTheLastBoard(e)) throw;
    }
    if (index == 0) {
        fmt::print(stderr,
                   "ostrel: no board on the PCI bus (vendor ID {:#06x}, device ID {:#06x})\n",
                   VENDOR_ID, DEVICE_ID);
        return 1;
    }
    fmt::print("Driver version: {}\n", DriverVersion());
    return allOpened ? 0 : 1;
}

}  // namespace

void AddListCommand(Tool& tool) {
    tool.Add("list", "every board on the PCI bus: index, slot ID, PCI IDs, firmware version",
             [] { return List(); });
}
