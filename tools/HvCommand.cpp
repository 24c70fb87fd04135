// `ostrel hv`: the high voltage of the HV supply behind the backplane, as a lab sets it: the
// module's I2C master reaches the backplane, whose own I2C master reaches the supply. Which
// backplane driver and which supply driver to use is found on the board, as the drivers' own
// factories probe: the backplane's version word at the light backplane's and then the full
// backplane's Avalon address, with 4-byte and then 1-byte addresses; the supply by which address
// answers on the backplane's bus.
//
// The plug-in libraries are linked like any shared library a host program uses: the tool needs all
// four, their factories have C linkage and the dynamic loader finds them next to the tool.
#include <fmt/format.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "IHV.h"
#include "II2CMaster.h"
#include "IPlenk.h"
#include "Logger.h"
#include "Ostrel.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

namespace {

constexpr uint8_t BACKPLANE = 0x55;
constexpr uint32_t LIGHT_VERSION = 0x40;   // version word of the light backplane
constexpr uint32_t FULL_VERSION = 0x9150;  // version word of the full backplane
constexpr uint8_t AMPORA = 0x37;           // the supply's own controller
constexpr uint8_t VOLTRIM_MUX = 0x70;      // the potentiometer supply's multiplexer
constexpr const char* NACK = "NACK after address phase";

// One Avalon read over the module's bus with `addressBytes` address bytes, most significant first;
// the word comes back least significant byte first.
uint32_t AvalonRead(II2CMaster& master, uint32_t address, unsigned addressBytes) {
    std::array<uint8_t, 4> out{}, in{};
    for (unsigned i = 0; i < addressBytes; ++i) {
        out[i] = static_cast<uint8_t>(address >> (8 * (addressBytes - 1 - i)));
    }
    master.WriteRead(BACKPLANE, out.data(), addressBytes, in.data(), in.size());
    return in[0] | in[1] << 8 | in[2] << 16 | uint32_t{in[3]} << 24;
}

struct Backplane {
    std::string name;
    std::unique_ptr<IPlenk> driver;
};

// Old firmware decodes only the first address byte, so a 4-byte-address read of it returns 0.
Backplane ProbeBackplane(II2CMaster& master) {
    if (AvalonRead(master, LIGHT_VERSION, 4) != 0)
        return {"light", std::unique_ptr<IPlenk>(GetPlenkit(&master))};
    if (AvalonRead(master, FULL_VERSION, 4) != 0)
        return {"full", std::unique_ptr<IPlenk>(GetPlenkor(&master))};
    if (AvalonRead(master, LIGHT_VERSION, 1) != 0) {
        return {"light (1-byte addresses)", std::unique_ptr<IPlenk>(GetPlenkit(&master))};
    }
    return {"full (1-byte addresses)", std::unique_ptr<IPlenk>(GetPlenkor(&master))};
}

// True when a device acknowledges `address`; a refused address is the only failure taken as
// absence.
bool Answers(II2CMaster& bus, uint8_t address) {
    uint8_t byte = 0;
    try {
        bus.Read(address, &byte, 1);
        return true;
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).find(NACK) == std::string::npos) throw;
        return false;
    }
}

struct Supply {
    std::string name;
    std::unique_ptr<IHV> driver;
};

Supply ProbeSupply(II2CMaster& bus) {
    if (Answers(bus, AMPORA))
        return {"Ampora", std::unique_ptr<IHV>(GetAmpora(&bus, new velor::LoggerImpl()))};
    if (Answers(bus, VOLTRIM_MUX)) {
        return {"Voltrim", std::unique_ptr<IHV>(GetVoltrim(&bus, new velor::LoggerImpl()))};
    }
    throw std::runtime_error("no HV supply answers on the backplane's I2C bus");
}

// The simulated board's backplane, when the command line chooses one.
// Unset fields take the default backplane's; with none set the board keeps its own.
struct SimChoice {
    std::string backplane;
    unsigned addressBytes = 0;
    std::string supply;
};

void ApplySimChoice(const SimChoice& choice, unsigned board) {
    if (choice.backplane.empty() && choice.addressBytes == 0 && choice.supply.empty()) return;
    sim::BackplaneSetup setup;
    setup.variant =
        choice.backplane == "full" ? sim::BackplaneVariant::Full : sim::BackplaneVariant::Light;
    if (choice.addressBytes != 0) setup.addressBytes = choice.addressBytes;
    setup.supply = choice.supply == "voltrim" ? sim::HvSupply::Voltrim
                   : choice.supply == "none"  ? sim::HvSupply::None
                                              : sim::HvSupply::Ampora;
    sim::Bus::Instance().GetBoard(board).SetBackplane(setup);
}

using Action = std::function<void(IHV&)>;

void PrintState(IHV& hv) {
    fmt::print("Setting:    {} V\n", hv.GetVoltage());
    fmt::print("HVP:        {:.2f} V\n", hv.GetMeasuredHVPVoltage());
    fmt::print("HVM:        {:.2f} V\n", hv.GetMeasuredHVMVoltage());
}

int Hv(const ToolOptions& options, const SimChoice& choice, const std::vector<Action>& actions) {
    ApplySimChoice(choice, options.board);
    std::unique_ptr<IOstrel> module(GetOstrel(options.board));
    auto& master = dynamic_cast<II2CMaster&>(*module);
    Backplane backplane = ProbeBackplane(master);
    Supply supply = ProbeSupply(*backplane.driver->GetI2CMaster());
    fmt::print("Backplane:  {}, firmware {:#010x}\n", backplane.name,
               backplane.driver->GetFirmwareVersion());
    fmt::print("HV supply:  {}\n", supply.name);
    for (const Action& action : actions) action(*supply.driver);
    return 0;
}

}  // namespace

void AddHvCommand(Tool& tool) {
    auto choice = std::make_shared<SimChoice>();
    auto actions = std::make_shared<std::vector<Action>>();
    CLI::App* hv =
        tool.Add("hv", "set, read, enable and disable the HV supply behind the backplane",
                 [&tool, choice, actions] { return Hv(tool.Options(), *choice, *actions); });
    hv->require_subcommand(1, 0);
    hv->add_option("--sim-backplane", choice->backplane, "simulated backplane: light or full")
        ->check(CLI::IsMember({"light", "full"}));
    hv->add_option("--sim-address-bytes", choice->addressBytes,
                   "Avalon address bytes its firmware decodes: 4, or 1 for old firmware")
        ->check(CLI::IsMember({1u, 4u}));
    hv->add_option("--sim-supply", choice->supply, "simulated HV supply: ampora, voltrim or none")
        ->check(CLI::IsMember({"ampora", "voltrim", "none"}));

    auto* set = hv->add_subcommand("set", "set both rails to VOLTS");
    auto volts = std::make_shared<unsigned>(0);
    AddNumberOption(*set, "volts", *volts, 0, 255, "volts")->required();
    set->callback([actions, volts] {
        actions->push_back([volts](IHV& h) {
            h.SetVoltage(static_cast<uint8_t>(*volts));
            fmt::print("Set to:     {} V\n", *volts);
        });
    });
    hv->add_subcommand("get", "print the setting and the measured rails")->callback([actions] {
        actions->push_back(PrintState);
    });
    hv->add_subcommand("enable", "switch the high voltage on")->callback([actions] {
        actions->push_back([](IHV& h) {
            h.EnableHV();
            fmt::print("HV:         on\n");
        });
    });
    hv->add_subcommand("disable", "switch the high voltage off")->callback([actions] {
        actions->push_back([](IHV& h) {
            h.DisableHV();
            fmt::print("HV:         off\n");
        });
    });
}
