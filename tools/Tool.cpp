// The tool's command line: global options, subcommands, exit codes.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <map>

#include "Command.h"
#include "Ostrel.h"
#include "pcie/PlatformLibrary.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"
#include "sim/config/ConfigError.h"
#include "sim/config/SimConfig.h"

namespace {

const std::map<std::string, velor::LogSeverity> SEVERITIES = {
    {"trace", velor::TRACE},     {"debug", velor::DEBUG}, {"info", velor::INFO},
    {"warning", velor::WARNING}, {"error", velor::ERROR}, {"fatal", velor::FATAL}};

// Exit codes: EXIT_SUCCESS (0) and EXIT_FAILURE (1) of <cstdlib>, and a wrong command line.
constexpr int EXIT_USAGE = 2;

// The simulated bus as OSTREL_SIM_CONFIG and OSTREL_SIM describe it, with the --sim-* options
// written on top as more of the same settings.
void ConfigureSimulator(const std::vector<sim::Assignment>& options) {
    std::vector<sim::Assignment> settings = sim::EnvironmentAssignments();
    settings.insert(settings.end(), options.begin(), options.end());
    sim::ApplySettings(sim::Resolve(settings));
}

// A --sim-* option: `key`=its value, checked as the setting would be.
void AddSimOption(CLI::App& app, std::vector<sim::Assignment>& settings, const std::string& name,
                  const std::string& key, const std::string& description, bool repeated = false) {
    auto take = [&settings, name, key](const std::string& value) {
        const sim::Assignment setting{name, -1, key, value};
        // Slot IDs are checked against a board count of their own; --sim-boards checks the rest.
        const auto slots = std::count(value.begin(), value.end(), ':') + 1;
        const sim::Assignment boards{name, -1, "boards",
                                     std::to_string(key == "slots" ? slots : 1)};
        try {
            sim::Resolve({boards, setting});
        } catch (const sim::ConfigError& e) {
            throw CLI::ValidationError(e.what());
        }
        settings.push_back(setting);
    };
    CLI::Option* option = app.add_option_function<std::string>(name, take, description);
    option->type_name("VALUE");
    if (repeated) option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace

CLI::Option* AddNumberOption(CLI::App& app, const std::string& name, unsigned& target, unsigned min,
                             unsigned max, const std::string& description) {
    auto parse = [&target, min, max, name](const std::string& text) {
        unsigned long value = 0;
        const bool digits = !text.empty() && text.size() <= 9 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        if (digits) value = std::stoul(text);
        if (!digits || value < min || value > max) {
            throw CLI::ValidationError(
                name, fmt::format("'{}' is not a number from {} to {}", text, min, max));
        }
        target = static_cast<unsigned>(value);
    };
    return app.add_option_function<std::string>(name, parse, description)
        ->type_name(fmt::format("{}..{}", min, max));
}

std::string DriverVersion() {
    char text[128] = {};
    uint32_t version = 0;
    const platform::Api& api = kaldo::Platform();
    const platform::Status status = api.Version(text, sizeof text, &version);
    if (status != platform::STATUS_SUCCESS) {
        return fmt::format("unknown ({})", api.StatusToText(status));
    }
    return fmt::format("{} ({})", version, text);
}

Tool::Tool()
    : app_("ostrel: the module driver's command-line tool, on the simulated board", "ostrel") {
    app_.require_subcommand(1);
    app_.set_version_flag("--version", "",
                          "print the versions of the tool, library and PCI driver");
    AddNumberOption(app_, "--board", options_.board, 0, 0xFFFF, "board index on the PCI bus");
    AddNumberOption(app_, "--sim-boards", options_.boards, 1, 16, "number of simulated boards");
    AddNumberOption(app_, "--sim-slot", simSlot_, 0, 7, "slot ID of simulated board 0");
    AddSimOption(app_, sim_, "--sim-slots", "slots", "slot IDs of the boards, e.g. 3:5");
    AddSimOption(app_, sim_, "--sim-medium", "medium",
                 "medium of the boards: none, default, wires, cyst or a CSV file (x,z,r in mm)");
    AddSimOption(app_, sim_, "--sim-noise", "noise", "noise in dB below the strongest echo");
    AddSimOption(app_, sim_, "--sim-seed", "seed", "seed of the speckle and the noise");
    AddSimOption(app_, sim_, "--sim-pace", "pace", "realtime or fast");
    AddSimOption(app_, sim_, "--sim-fault", "fault", "fault switch NAME[:ARG][@TRIGGERS]", true);
    std::vector<std::string> levels;
    for (const auto& [name, severity] : SEVERITIES) levels.push_back(name);
    app_.add_option("--log", options_.logLevel, "print log records of LEVEL and above")
        ->type_name("LEVEL")
        ->transform(CLI::IsMember(levels, CLI::ignore_case));
    app_.footer(
        "Exit codes: 0 success, 1 the command failed, 2 the command line is wrong.\n"
        "'ostrel COMMAND --help' describes a command.");
}

CLI::App* Tool::Add(const std::string& name, const std::string& description, CommandAction action) {
    CLI::App* command = app_.add_subcommand(name, description);
    command->callback([this, action] { action_ = action; });
    return command;
}

int Tool::Run(int argc, char** argv) {
    try {
        app_.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        fmt::print("{}", app_.help());
        return EXIT_SUCCESS;
    } catch (const CLI::CallForAllHelp&) {
        fmt::print("{}", app_.help("", CLI::AppFormatMode::All));
        return EXIT_SUCCESS;
    } catch (const CLI::CallForVersion&) {
        return PrintVersion();
    } catch (const CLI::ParseError& e) {
        fmt::print(stderr, "ostrel: {}\nRun 'ostrel --help' for the commands and options.\n",
                   Describe(e));
        return EXIT_USAGE;
    }
    return RunCommand();
}

// CLI11 reports a word that names no command as a missing command; name the word instead.
std::string Tool::Describe(const CLI::ParseError& error) {
    const bool noCommand = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
                           app_.get_subcommands().empty();
    if (!noCommand) return error.what();
    std::vector<std::string> names;
    for (const CLI::App* command : app_.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(command->get_name());
    }
    std::sort(names.begin(), names.end());
    const std::vector<std::string> words = app_.remaining();
    if (words.empty()) return fmt::format("a command is required: {}", fmt::join(names, ", "));
    return fmt::format("unknown command '{}'; the commands are: {}", words.front(),
                       fmt::join(names, ", "));
}

int Tool::PrintVersion() {
    fmt::print("ostrel {0}, libOstrel {0}\n", OSTREL_VERSION);
    try {
        const std::string driver = DriverVersion();
        fmt::print("PCI platform library {}, driver version {}\n", kaldo::PlatformLibraryName(),
                   driver);
        return EXIT_SUCCESS;
    } catch (const std::exception& e) {
        fmt::print(stderr, "ostrel: {}\n", e.what());
        return EXIT_FAILURE;
    }
}

int Tool::RunCommand() {
    try {
        if (!options_.logLevel.empty()) {
            velor::LogSettings::getInstance().addClog(SEVERITIES.at(options_.logLevel));
        }
        std::vector<sim::Assignment> simulator = {
            {"--sim-boards", -1, "boards", std::to_string(options_.boards)}};
        if (app_.count("--sim-boards") == 0) simulator.clear();
        simulator.insert(simulator.end(), sim_.begin(), sim_.end());
        if (app_.count("--sim-slot") > 0) {
            options_.slot = static_cast<int>(simSlot_);
            simulator.push_back({"--sim-slot", 0, "slot", std::to_string(simSlot_)});
        }
        ConfigureSimulator(simulator);
        return action_();
    } catch (const std::exception& e) {
        fmt::print(stderr, "ostrel: {}\n", e.what());
        return EXIT_FAILURE;
    }
}
