// `ostrel info`: what a lab checks first on a board.
#include <fmt/format.h>

#include <memory>

#include "Command.h"
#include "Ostrel.h"
#include "pcie/Platform.h"

namespace {

std::string DriverVersion() {
    char text[128] = {};
    uint32_t version = 0;
    if (platform::Version(text, sizeof text, &version) != platform::STATUS_SUCCESS)
        return "unknown";
    return fmt::format("{} ({})", version, text);
}

int Info(const ToolOptions& options) {
    std::unique_ptr<IOstrel> module(GetOstrel(options.board));
    fmt::print("Board index:         {}\n", options.board);
    fmt::print("Slot ID:             {}\n", module->GetID());
    fmt::print("Firmware version:    {:#010x}\n", module->GetFirmwareVersion());
    fmt::print("TX firmware version: {:#010x}\n", module->GetTxFirmwareVersion());
    fmt::print("FPGA temperature:    {:.1f} C\n", module->GetFpgaTemperature());
    fmt::print("Driver version:      {}\n", DriverVersion());
    return 0;
}

}  // namespace

void AddInfoCommand(Tool& tool) {
    tool.Add("info", "board index, slot ID, firmware versions, temperature, driver version",
             [&tool] { return Info(tool.Options()); });
}
