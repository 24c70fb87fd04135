// `ostrel info`: what a lab checks first on a board.
#include <fmt/format.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "Command.h"
#include "Ostrel.h"
#include "pcie/PlatformLibrary.h"

namespace {

// The driver reads the TX chips' versions only once bring-up step 4 has started the transmit path
// in the same process; until then it reports 0, which is no version at all. Every run of the tool
// on the simulated bus starts a new board, which has never been brought up.
std::string TxVersionNotRead() {
    if (kaldo::PlatformLibraryName() == OSTREL_DEFAULT_PLATFORM) {
        return "not read: the simulated board was just started (every run of ostrel starts a new "
               "one; 'ostrel bringup' brings it up and prints the version)";
    }
    return "not read: the driver reads it in the program that runs bring-up step 4 ('ostrel "
           "bringup' prints it)";
}

struct Facts {
    uint32_t slotId;
    uint32_t firmwareVersion;
    uint32_t txFirmwareVersion;  // 0: not read
    float fpgaTemperature;
    std::string driverVersion;
};

Facts Read(unsigned board) {
    std::unique_ptr<IOstrel> module(GetOstrel(board));
    return {module->GetID(), module->GetFirmwareVersion(), module->GetTxFirmwareVersion(),
            module->GetFpgaTemperature(), DriverVersion()};
}

void PrintText(unsigned board, const Facts& facts) {
    fmt::print("Board index:         {}\n", board);
    fmt::print("Slot ID:             {}\n", facts.slotId);
    fmt::print("Firmware version:    {:#010x}\n", facts.firmwareVersion);
    fmt::print("TX firmware version: {}\n", facts.txFirmwareVersion == 0
                                                ? TxVersionNotRead()
                                                : fmt::format("{:#010x}", facts.txFirmwareVersion));
    fmt::print("FPGA temperature:    {:.1f} C\n", facts.fpgaTemperature);
    fmt::print("Driver version:      {}\n", facts.driverVersion);
}

// Versions as numbers, a version not read as null, the temperature to 0.1 C as the text shows it.
void PrintJson(unsigned board, const Facts& facts) {
    nlohmann::ordered_json json = {{"board", board},
                                   {"slotId", facts.slotId},
                                   {"firmwareVersion", facts.firmwareVersion},
                                   {"txFirmwareVersion", nullptr},
                                   {"fpgaTemperature", Rounded(facts.fpgaTemperature, 1)},
                                   {"driverVersion", facts.driverVersion}};
    if (facts.txFirmwareVersion != 0) json["txFirmwareVersion"] = facts.txFirmwareVersion;
    fmt::print("{}\n", json.dump());
}

}  // namespace

void AddInfoCommand(Tool& tool) {
    auto json = std::make_shared<bool>(false);
    CLI::App* command =
        tool.Add("info", "board index, slot ID, firmware versions, temperature, driver version",
                 [&tool, json] {
                     const unsigned board = tool.Options().board;
                     const Facts facts = Read(board);
                     *json ? PrintJson(board, facts) : PrintText(board, facts);
                     return 0;
                 });
    command->add_flag("--json", *json, "print one JSON object instead of the table");
}
