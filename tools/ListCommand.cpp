// `ostrel list`: every module board on the PCI bus, one line each.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// One board on the bus: what it reports, or why it could not be opened.
struct Board {
    unsigned index;
    uint32_t slotId = 0;
    uint32_t firmwareVersion = 0;
    std::string error;  // empty: opened
};

Board Open(unsigned index) {
    try {
        std::unique_ptr<IOstrel> module(GetOstrel(index));
        return {index, module->GetID(), module->GetFirmwareVersion(), ""};
    } catch (const kaldo::PCIDeviceException& e) {
        if (PastTheLastBoard(e) || ScanFailed(e)) throw;
        return {index, 0, 0, e.what()};
    } catch (const std::exception& e) {
        return {index, 0, 0, e.what()};
    }
}

std::vector<Board> Scan() {
    std::vector<Board> boards;
    try {
        for (unsigned index = 0; index < platform::MAX_SCAN_DEVICES; ++index) {
            boards.push_back(Open(index));
        }
    } catch (const kaldo::PCIDeviceException& e) {
        if (!PastTheLastBoard(e)) throw;
    }
    return boards;
}

void PrintText(const std::vector<Board>& boards, const std::string& driver) {
    fmt::print(ROW, "Index", "Slot ID", "Vendor ID", "Device ID", "Firmware version");
    for (const Board& b : boards) {
        if (b.error.empty()) {
            fmt::print(ROW, b.index, b.slotId, fmt::format("{:#06x}", VENDOR_ID),
                       fmt::format("{:#06x}", DEVICE_ID),
                       fmt::format("{:#010x}", b.firmwareVersion));
        } else {
            fmt::print(ROW, b.index, "-", "-", "-", b.error);
        }
    }
    fmt::print("Driver version: {}\n", driver);
}

// A board that could not be opened carries its error instead of its identity.
void PrintJson(const std::vector<Board>& boards, const std::string& driver) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Board& b : boards) {
        nlohmann::ordered_json row = {{"index", b.index}};
        if (b.error.empty()) {
            row["slotId"] = b.slotId;
            row["vendorId"] = VENDOR_ID;
            row["deviceId"] = DEVICE_ID;
            row["firmwareVersion"] = b.firmwareVersion;
        } else {
            row["error"] = b.error;
        }
        list.push_back(row);
    }
    nlohmann::ordered_json json = {{"boards", list}, {"driverVersion", driver}};
    fmt::print("{}\n", json.dump());
}

int List(bool json) {
    const std::vector<Board> boards = Scan();
    if (boards.empty()) {
        fmt::print(stderr,
                   "ostrel: no board on the PCI bus (vendor ID {:#06x}, device ID {:#06x})\n",
                   VENDOR_ID, DEVICE_ID);
        return 1;
    }
    const std::string driver = DriverVersion();
    json ? PrintJson(boards, driver) : PrintText(boards, driver);
    const bool allOpened =
        std::all_of(boards.begin(), boards.end(), [](const Board& b) { return b.error.empty(); });
    return allOpened ? 0 : 1;
}

}  // namespace

void AddListCommand(Tool& tool) {
    auto json = std::make_shared<bool>(false);
    CLI::App* command =
        tool.Add("list", "every board on the PCI bus: index, slot ID, PCI IDs, firmware version",
                 [json] { return List(*json); });
    command->add_flag("--json", *json, "print one JSON object instead of the table");
}
