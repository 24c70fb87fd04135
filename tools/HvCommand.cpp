// `ostrel hv`: the high voltage of the HV supply behind the backplane, as a lab sets it: the
// module's I2C master reaches the backplane, whose own I2C master reaches the supply. Which
// backplane driver and which supply driver to use is found on the board, as the drivers' own
// factories probe: the backplane's version word at the light backplane's and then the full
// backplane's Avalon address, with 4-byte and then 1-byte addresses; the supply by which address
// answers on the backplane's bus.
//
// The plug-in libraries are linked like any shared library a host program uses: the tool needs all
// four, their factories have C linkage and the dynamic loader finds them next to the tool.
//
// High voltage is never left on by a run that did not end as asked: when Ctrl-C, SIGTERM or an
// error ends the actions after an enable, the supply is switched off before the tool exits
// (unless --keep-on).
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "IHV.h"
#include "II2CMaster.h"
#include "IPlenk.h"
#include "Logger.h"
#include "Ostrel.h"
#include "SignalWatch.h"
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

struct FoundSupply {
    std::string name;
    std::unique_ptr<IHV> driver;
};

FoundSupply ProbeSupply(II2CMaster& bus) {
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

// The high voltage rails take time to reach a new setting (the supply ramps its output); they have
// settled when two readings a poll apart agree within SETTLED_VOLTS and, where the tool knows the
// setting in force, lie within SETTLED_VOLTS of it.
constexpr auto SETTLE_POLL = std::chrono::milliseconds(50);
constexpr auto SETTLE_LIMIT = std::chrono::seconds(10);
constexpr float SETTLED_VOLTS = 1.0f;

struct Rails {
    float hvp;
    float hvm;
};

Rails Measure(IHV& hv) {
    return {hv.GetMeasuredHVPVoltage(), hv.GetMeasuredHVMVoltage()};
}

bool Near(const Rails& a, const Rails& b) {
    return std::fabs(a.hvp - b.hvp) <= SETTLED_VOLTS && std::fabs(a.hvm - b.hvm) <= SETTLED_VOLTS;
}

// What the actions of one run know of the supply: whether the output is on (unknown until an
// action switches it), whether an enable may have left it on, and the setting last accepted. A
// supply that does not measure its rails (the potentiometer board reports the values of its
// setting) shows no fall when switched off: it is not waited for then.
struct Supply {
    IHV& hv;
    bool wait = false;
    bool measures = true;
    const std::atomic<int>& signalled;
    std::optional<bool> on;
    std::optional<float> setting;
    bool mayBeOn = false;

    // A signal ends the wait, unless the wait is that of the switch-off before exiting.
    void Settle(bool untilSettled = false) {
        if (!wait || (!measures && on && !*on)) return;
        std::optional<Rails> target;
        if (on && !*on) target = Rails{0, 0};
        if (on && *on && setting) target = Rails{*setting, *setting};
        const auto start = std::chrono::steady_clock::now();
        Rails last = Measure(hv);
        for (;;) {
            std::this_thread::sleep_for(SETTLE_POLL);
            if (signalled != 0 && !untilSettled) return;
            const Rails now = Measure(hv);
            if (Near(now, last) && (!target || Near(now, *target))) break;
            last = now;
            if (std::chrono::steady_clock::now() - start > SETTLE_LIMIT) {
                throw std::runtime_error(fmt::format(
                    "the HV rails did not settle within {} s: HVP {:.2f} V, HVM {:.2f} V",
                    std::chrono::duration_cast<std::chrono::seconds>(SETTLE_LIMIT).count(), now.hvp,
                    now.hvm));
            }
        }
        const Rails settled = Measure(hv);
        fmt::print("Settled:    HVP {:.2f} V, HVM {:.2f} V\n", settled.hvp, settled.hvm);
    }
};

using Action = std::function<void(Supply&)>;

void PrintState(Supply& supply) {
    fmt::print("Setting:    {} V\n", supply.hv.GetVoltage());
    fmt::print("HVP:        {:.2f} V\n", supply.hv.GetMeasuredHVPVoltage());
    fmt::print("HVM:        {:.2f} V\n", supply.hv.GetMeasuredHVMVoltage());
}

// A supply takes the nearest setting it can make: the potentiometer board its calibrated steps
// (2.62 V to 85.44 V), so what was asked for is not always what is in force.
void Set(Supply& supply, unsigned volts) {
    supply.hv.SetVoltage(static_cast<uint8_t>(volts));
    const unsigned accepted = supply.hv.GetVoltage();
    supply.setting = static_cast<float>(accepted);
    if (accepted == volts) {
        fmt::print("Set to:     {} V\n", accepted);
    } else {
        fmt::print("Set to:     {} V (asked for {} V; the supply's nearest setting)\n", accepted,
                   volts);
    }
    supply.Settle();
}

void Switch(Supply& supply, bool on) {
    if (on) {
        supply.mayBeOn = true;  // also when the enable fails half way
        supply.hv.EnableHV();
    } else {
        supply.hv.DisableHV();
        supply.mayBeOn = false;
    }
    supply.on = on;
    fmt::print("HV:         {}\n", on ? "on" : "off");
    supply.Settle();
}

// After an enable, a run ended by a signal or an error switches the supply off, waits for its
// rails with --wait, and says so; --keep-on leaves it on and says that. Failures of this last step
// are told, never raised over the cause that ended the run.
void SwitchOffBeforeExit(Supply& supply, const std::string& why, bool keepOn) {
    if (!supply.mayBeOn) return;
    if (keepOn) {
        try {
            const Rails rails = Measure(supply.hv);
            fmt::print("HV:         left on ({}; --keep-on): HVP {:.2f} V, HVM {:.2f} V\n", why,
                       rails.hvp, rails.hvm);
        } catch (const std::exception&) {
            fmt::print("HV:         left on ({}; --keep-on)\n", why);
        }
        return;
    }
    try {
        supply.hv.DisableHV();
        supply.on = false;
        supply.mayBeOn = false;
        fmt::print("HV:         off ({}: switched off before exiting)\n", why);
        supply.Settle(true);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        fmt::print(stderr, "ostrel: {}{}\n",
                   supply.mayBeOn ? "the HV could not be switched off: " : "", e.what());
        if (supply.mayBeOn) fmt::print(stderr, "ostrel: the HV may still be on\n");
    }
}

const char* SignalName(int signal) {
    return signal == SIGTERM ? "SIGTERM" : "SIGINT";
}

// The actions in order, each printed as it ends; a signal ends the run after the action in
// progress.
int RunActions(Supply& supply, const std::vector<Action>& actions, bool keepOn) {
    try {
        for (const Action& action : actions) {
            if (supply.signalled != 0) break;
            action(supply);
            std::fflush(stdout);
        }
    } catch (const std::exception&) {
        SwitchOffBeforeExit(supply, "after the error", keepOn);
        std::fflush(stdout);  // before the error, which goes to the unbuffered standard error
        throw;
    }
    const int signal = supply.signalled;
    if (signal == 0) return 0;
    SwitchOffBeforeExit(supply, SignalName(signal), keepOn);
    std::fflush(stdout);
    fmt::print(stderr, "ostrel: {}: stopped before the remaining actions\n", SignalName(signal));
    return ExitCodeOf(signal);
}

int Hv(const ToolOptions& options, const SimChoice& choice, const std::vector<Action>& actions,
       bool wait, bool keepOn) {
    std::atomic<int> signalled{0};
    SignalWatch watch([&signalled](int signal, int) {
        int none = 0;
        signalled.compare_exchange_strong(none, signal);
    });
    ApplySimChoice(choice, options.board);
    std::unique_ptr<IOstrel> module(GetOstrel(options.board));
    auto& master = dynamic_cast<II2CMaster&>(*module);
    Backplane backplane = ProbeBackplane(master);
    FoundSupply supply = ProbeSupply(*backplane.driver->GetI2CMaster());
    fmt::print("Backplane:  {}, firmware {:#010x}\n", backplane.name,
               backplane.driver->GetFirmwareVersion());
    fmt::print("HV supply:  {}\n", supply.name);
    std::fflush(stdout);
    Supply state{*supply.driver, wait, supply.name != "Voltrim", signalled, std::nullopt,
                 std::nullopt,   false};
    return RunActions(state, actions, keepOn);
}

constexpr unsigned MAX_VOLTS = 255;  // the setting is one byte on both supplies

// The actions, in the order given; each may repeat. A usage error names the word that is wrong.
std::vector<Action> ParseActions(const std::vector<std::string>& words) {
    std::vector<Action> actions;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "get") {
            actions.push_back(PrintState);
        } else if (word == "enable" || word == "disable") {
            const bool on = word == "enable";
            actions.push_back([on](Supply& s) { Switch(s, on); });
        } else if (word == "set") {
            if (i + 1 == words.size()) {
                throw CLI::ValidationError(
                    "set VOLTS", fmt::format("a number from 0 to {} is missing", MAX_VOLTS));
            }
            const std::string& text = words[++i];
            unsigned volts = 0;
            const bool digits = !text.empty() && text.size() <= 3 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (digits) volts = static_cast<unsigned>(std::stoul(text));
            if (!digits || volts > MAX_VOLTS) {
                throw RangeError("set VOLTS", text, "0", std::to_string(MAX_VOLTS));
            }
            actions.push_back([volts](Supply& s) { Set(s, volts); });
        } else {
            throw CLI::ValidationError(
                "ACTION", fmt::format("'{}' is not one of set VOLTS, get, enable, disable", word));
        }
    }
    return actions;
}

}  // namespace

void AddHvCommand(Tool& tool) {
    struct Command {
        SimChoice choice;
        std::vector<Action> actions;
        bool wait = false;
        bool keepOn = false;
    };
    auto command = std::make_shared<Command>();
    CLI::App* hv = tool.Add(
        "hv", "set, read, enable and disable the HV supply behind the backplane", [&tool, command] {
            return Hv(tool.Options(), command->choice, command->actions, command->wait,
                      command->keepOn);
        });
    hv->add_option_function<std::vector<std::string>>(
          "ACTION",
          [command](const std::vector<std::string>& words) {
              command->actions = ParseActions(words);
          },
          "set VOLTS (0..255), get, enable or disable; run in the order given, each as often as "
          "wanted")
        ->required()
        ->type_name("");
    hv->add_flag("--wait", command->wait,
                 "after set, enable and disable, wait until the rails have settled and print "
                 "them (at most 10 s; Voltrim, which does not measure its rails, is not waited "
                 "for when switched off)");
    hv->add_flag("--keep-on", command->keepOn,
                 "leave the HV on when Ctrl-C, SIGTERM or an error ends the actions after an "
                 "enable (by default the supply is then switched off before the tool exits)");
    hv->add_option("--sim-backplane", command->choice.backplane,
                   "simulated backplane: light or full")
        ->check(CLI::IsMember({"light", "full"}));
    hv->add_option("--sim-address-bytes", command->choice.addressBytes,
                   "Avalon address bytes its firmware decodes: 4, or 1 for old firmware")
        ->check(CLI::IsMember({1u, 4u}));
    hv->add_option("--sim-supply", command->choice.supply,
                   "simulated HV supply: ampora, voltrim or none")
        ->check(CLI::IsMember({"ampora", "voltrim", "none"}));
    hv->footer(
        "Actions:\n"
        "  set VOLTS  set both rails to VOLTS; prints the setting the supply accepted\n"
        "  get        print the setting and the measured rails\n"
        "  enable     switch the high voltage on\n"
        "  disable    switch the high voltage off\n"
        "Example: ostrel hv --wait set 40 enable get set 60 get disable\n"
        "Ctrl-C or SIGTERM ends the run after the action in progress (exit code 130 or 143); an\n"
        "error ends it at once (exit code 1). Either way, after an enable the supply is switched\n"
        "off first and the tool says so, unless --keep-on is given.");
}
