// `ostrel health`: every rail of the power sequencer with its voltage, current and status, and
// the sequencer's temperatures. Exits 1 when a rail is in fault.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Command.h"
#include "Ostrel.h"
#include "board/UCDRegisters.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

namespace {

using namespace kaldo::ucd;

// A rail is in fault when the sequencer flags a fault (not only a warning) on its output.
const char* State(uint8_t voutStatus, uint8_t ioutStatus) {
    if ((voutStatus & VOUT_FAULTS) || (ioutStatus & IOUT_FAULTS)) return "FAULT";
    if (voutStatus || ioutStatus) return "warning";
    return "ok";
}

int Health(const ToolOptions& options, std::optional<unsigned> simRailFault) {
    std::unique_ptr<IOstrel> module(GetOstrel(options.board));
    if (simRailFault) sim::Bus::Instance().GetBoard(options.board).SetUcdRailFault(*simRailFault);
    std::vector<unsigned> faulted;
    fmt::print("Rail  Voltage    Current    VOUT  IOUT  State\n");
    for (uint8_t rail = 0; rail < RAILS; ++rail) {
        const float volts = module->GetUCDVoltage(rail);
        const float amps = module->GetUCDCurrent(rail);
        const uint8_t vout = module->GetUCDVoltageStatus(rail);
        const uint8_t iout = module->GetUCDCurrentStatus(rail);
        const std::string state = State(vout, iout);
        if (state == "FAULT") faulted.push_back(rail);
        fmt::print("{:>4}  {:>7.3f} V  {:>7.3f} A  {:#04x}  {:#04x}  {}\n", rail, volts, amps, vout,
                   iout, state);
    }
    fmt::print("Temperature 1: {:.1f} C\n", module->GetUCDTemperature1());
    fmt::print("Temperature 2: {:.1f} C\n", module->GetUCDTemperature2());
    if (faulted.empty()) return 0;
    fmt::print("Rails in fault: {}\n", fmt::join(faulted, ", "));
    return 1;
}

}  // namespace

void AddHealthCommand(Tool& tool) {
    // Simulator only, for demonstrations and tests: the regulator of rail N fails.
    struct SimRailFault {
        CLI::Option* option = nullptr;
        unsigned rail = 0;
    };
    auto fault = std::make_shared<SimRailFault>();
    CLI::App* command =
        tool.Add("health", "voltage, current and status of every rail, and the temperatures",
                 [&tool, fault] {
                     std::optional<unsigned> rail;
                     if (fault->option->count() > 0) rail = fault->rail;
                     return Health(tool.Options(), rail);
                 });
    fault->option = AddNumberOption(*command, "--sim-rail-fault", fault->rail, 0, LAST_RAIL, "");
    fault->option->group("");
}
