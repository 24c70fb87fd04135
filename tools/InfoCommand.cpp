// `ostrel info`: what a lab checks first on a board.
#include <fmt/format.h>

#include <memory>

#include "Command.h"
#include "Ostrel.h"

namespace {

// The module reads the TX chips' versions only once bring-up step 4 has started the transmit
// path; before that it reports 0, which is no version at all.
std::string TxFirmwareVersion(IOstrel& module) {
    const uint32_t version = module.GetTxFirmwareVersion();
    if (version == 0) return "not read yet (bring-up step 4 reads it: ostrel bringup)";
    return fmt::format("{:#010x}", version);
}

int Info(const ToolOptions& options) {
    std::unique_ptr<IOstrel> module(GetOstrel(options.board));
    fmt::print("Board index:         {}\n", options.board);
    fmt::print("Slot ID:             {}\n", module->GetID());
    fmt::print("Firmware version:    {:#010x}\n", module->GetFirmwareVersion());
    fmt::print("TX firmware version: {}\n", TxFirmwareVersion(*module));
    fmt::print("FPGA temperature:    {:.1f} C\n", module->GetFpgaTemperature());
    fmt::print("Driver version:      {}\n", DriverVersion());
    return 0;
}

}  // namespace

void AddInfoCommand(Tool& tool) {
    tool.Add("info", "board index, slot ID, firmware versions, temperature, driver version",
             [&tool] { return Info(tool.Options()); });
}
