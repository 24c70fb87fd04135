// `ostrel bringup`: runs the four bring-up steps in order and reports each one, on the standard
// output and, at INFO, as a record of the tool's own: the module's records are TRACE and DEBUG
// only, so `--log info` would otherwise show nothing of a bring-up.
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>

#include "Command.h"
#include "Logger.h"
#include "Ostrel.h"

namespace {

constexpr const char* STEPS[] = {"power and clocks", "SYSREF", "DDR4 and receive path",
                                 "transmit path"};

int Bringup(const ToolOptions& options) {
    velor::LoggerImpl log;
    log.addAttribute("DeviceId", "ostrel");
    std::unique_ptr<IOstrel> module(GetOstrel(options.board));
    for (int step = 1; step <= 4; ++step) {
        const auto start = std::chrono::steady_clock::now();
        module->Initialize(step);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const std::string done =
            fmt::format("Step {} ({}): done in {} ms", step, STEPS[step - 1],
                        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        fmt::print("{}\n", done);
        log.log(velor::INFO, fmt::format("Bring-up of board {}: {}", options.board, done));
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
