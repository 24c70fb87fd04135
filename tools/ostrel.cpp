// ostrel: command-line front end of the module driver, running on the simulated board.
#include "Ostrel.h"

#include <fmt/format.h>

#include <cstring>
#include <exception>
#include <map>
#include <string>

#include "Command.h"
#include "sim/Board.h"
#include "sim/SimBus.h"

namespace {

constexpr const char* USAGE =
    "usage: ostrel [options] <command>\n"
    "commands:\n"
    "  info            board index, slot ID, firmware versions, temperature, driver version\n"
    "  bringup         run the four bring-up steps: clocks, SYSREF, receive path, transmit path\n"
    "options:\n"
    "  --board N       board index on the PCI bus (default 0)\n"
    "  --sim-boards N  number of simulated boards (default 1)\n"
    "  --sim-slot S    slot ID of simulated board 0\n"
    "  --log LEVEL     print log records of LEVEL and above (trace, debug, info, ...)\n";

bool ParseSeverity(const std::string& name, velor::LogSeverity& severity) {
    static const std::map<std::string, velor::LogSeverity> names = {
        {"trace", velor::TRACE},     {"debug", velor::DEBUG}, {"info", velor::INFO},
        {"warning", velor::WARNING}, {"error", velor::ERROR}, {"fatal", velor::FATAL}};
    auto it = names.find(name);
    if (it == names.end()) return false;
    severity = it->second;
    return true;
}

unsigned ParseNumber(const char* text, const char* option) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (*text == '\0' || *end != '\0' || value > 0xFFFF) {
        throw std::invalid_argument(fmt::format("{}: not a valid number: '{}'", option, text));
    }
    return static_cast<unsigned>(value);
}

void ConfigureSimulator(const ToolOptions& options) {
    auto& bus = sim::Bus::Instance();
    bus.Configure(options.boards);
    if (options.slot >= 0) bus.GetBoard(0).SetSlotId(static_cast<uint32_t>(options.slot));
}

}  // namespace

int main(int argc, char** argv) {
    ToolOptions options;
    std::string command;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto value = [&]() -> const char* {
                if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
                return argv[++i];
            };
            if (arg == "--board")
                options.board = ParseNumber(value(), "--board");
            else if (arg == "--sim-boards")
                options.boards = ParseNumber(value(), "--sim-boards");
            else if (arg == "--sim-slot")
                options.slot = static_cast<int>(ParseNumber(value(), "--sim-slot") & 7);
            else if (arg == "--log")
                options.logLevel = value();
            else if (arg == "-h" || arg == "--help") {
                fmt::print("{}", USAGE);
                return 0;
            } else if (command.empty() && arg[0] != '-')
                command = arg;
            else
                throw std::invalid_argument("unknown argument: " + arg);
        }
        if (!options.logLevel.empty()) {
            velor::LogSeverity severity;
            if (!ParseSeverity(options.logLevel, severity)) {
                throw std::invalid_argument("unknown log level: " + options.logLevel);
            }
            velor::LogSettings::getInstance().addClog(severity);
        }
        ConfigureSimulator(options);
        if (command == "info") return InfoCommand(options);
        if (command == "bringup") return BringupCommand(options);
        fmt::print(stderr, "{}", USAGE);
        return 2;
    } catch (const std::exception& e) {
        fmt::print(stderr, "ostrel: {}\n", e.what());
        return 1;
    }
}
