// `ostrel bringup`: runs the four bring-up steps in order and reports each one.
#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "Command.h"
#include "Ostrel.h"

namespace {

constexpr const char* STEPS[] = {"power and clocks", "SYSREF", "DDR4 and receive path",
                                 "transmit path"};

int Bringup(const ToolOptions& options) {
    std::unique_ptr<IOstrel> module(GetOstrel(options.board));
    for (int step = 1; step <= 4; ++step) {
        const auto start = std::chrono::steady_clock::now();
        module->Initialize(step);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        fmt::print("Step {} ({}): done in {} ms\n", step, STEPS[step - 1],
                   std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }
    fmt::print("TX firmware version: {:#010x}\n", module->GetTxFirmwareVersion());
    fmt::print("FPGA temperature:    {:.1f} C\n", module->GetFpgaTemperature());
    return 0;
}

}  // namespace

void AddBringupCommand(Tool& tool) {
    tool.Add("bringup", "run the four bring-up steps: clocks, SYSREF, receive path, transmit path",
             [&tool] { return Bringup(tool.Options()); });
}
