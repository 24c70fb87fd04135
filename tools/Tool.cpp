// The tool's command line: global options, subcommands, exit codes.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>

#include "Command.h"
#include "Ostrel.h"
#include "pcie/PlatformLibrary.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"
#include "sim/config/ConfigError.h"
#include "sim/config/SimConfig.h"

namespace {

// In order of severity, as --help lists them.
const std::vector<std::string> LEVELS = {"trace", "debug", "info", "warning", "error", "fatal"};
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

namespace {

// A number as the tool's messages print it: decimal, or hexadecimal after "0x". A leading 0 is no
// octal prefix (CLI11 would read "010" as eight): board 010 is board ten.
std::optional<unsigned long> ParseNumber(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of(allowed) != std::string::npos) {
        return std::nullopt;
    }
    return std::stoul(digits, nullptr, hex ? 16 : 10);
}

}  // namespace

CLI::ValidationError RangeError(const std::string& name, const std::string& text,
                                const std::string& min, const std::string& max) {
    return CLI::ValidationError(name,
                                fmt::format("'{}' is not a number from {} to {}", text, min, max));
}

CLI::Option* AddNumberOption(CLI::App& app, const std::string& name, unsigned& target, unsigned min,
                             unsigned max, const std::string& description) {
    auto parse = [&target, min, max, name](const std::string& text) {
        const std::optional<unsigned long> value = ParseNumber(text);
        if (!value || *value < min || *value > max) {
            throw RangeError(name, text, std::to_string(min), std::to_string(max));
        }
        target = static_cast<unsigned>(*value);
    };
    return app.add_option_function<std::string>(name, parse, description)
        ->type_name(fmt::format("{}..{}", min, max));
}

CLI::Option* AddChoiceOption(CLI::App& app, const std::string& name, std::string& target,
                             const std::vector<std::string>& choices,
                             const std::string& description) {
    auto parse = [&target, choices, name](const std::string& text) {
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (std::find(choices.begin(), choices.end(), lower) == choices.end()) {
            throw CLI::ValidationError(
                name, fmt::format("'{}' is not one of {}", text, fmt::join(choices, ", ")));
        }
        target = lower;
    };
    return app.add_option_function<std::string>(name, parse, description)
        ->type_name(fmt::format("{}", fmt::join(choices, "|")));
}

// Through the text the tables print, so that both agree also where a reading lies halfway
// (45.25 prints as 45.2).
double Rounded(float value, int decimals) {
    return std::stod(fmt::format("{:.{}f}", value, decimals));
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
    AddNumberOption(app_, "--board", options_.board, 0, 0xFFFF,
                    "board index on the PCI bus (decimal, or hexadecimal as 0x1)");
    AddNumberOption(app_, "--sim-boards", options_.boards, 1, 16, "number of simulated boards");
    AddNumberOption(app_, "--sim-slot", simSlot_, 0, 7, "slot ID of simulated board 0");
    AddSimOption(app_, sim_, "--sim-slots", "slots", "slot IDs of the boards, e.g. 3:5");
    AddSimOption(app_, sim_, "--sim-medium", "medium",
                 "medium of the boards: none, default, wires, cyst or a CSV file (x,z,r in mm)");
    AddSimOption(app_, sim_, "--sim-noise", "noise", "noise in dB below the strongest echo");
    AddSimOption(app_, sim_, "--sim-seed", "seed", "seed of the speckle and the noise");
    AddSimOption(app_, sim_, "--sim-pace", "pace", "realtime or fast");
    AddSimOption(app_, sim_, "--sim-fault", "fault", "fault switch NAME[:ARG][@TRIGGERS]", true);
    AddChoiceOption(app_, "--log", options_.logLevel, LEVELS,
                    "print the driver's log records of this severity and above (any case)");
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
        return Help(CLI::AppFormatMode::Normal);
    } catch (const CLI::CallForAllHelp&) {
        return Help(CLI::AppFormatMode::All);
    } catch (const CLI::CallForVersion&) {
        return PrintVersion();
    } catch (const CLI::ParseError& e) {
        return UsageError(Describe(e), AppAtFault(e));
    }
    return RunCommand();
}

// `--help` is taken wherever it stands; a word before it that names no command must not turn
// into the general help (exit 0), as if the command existed.
int Tool::Help(CLI::AppFormatMode mode) {
    const std::vector<std::string> words = app_.remaining();
    if (app_.get_subcommands().empty() && !words.empty()) {
        return UsageError(UnknownCommand(words.front()), &app_);
    }
    fmt::print("{}", app_.help("", mode));
    return EXIT_SUCCESS;
}

// Every usage error ends with where to read what is accepted: the help of the command (or of the
// tool) whose option or argument was wrong.
int Tool::UsageError(const std::string& message, const CLI::App* atFault) {
    std::string path;
    for (const CLI::App* app = atFault; app != nullptr; app = app->get_parent()) {
        path = app == &app_ ? "ostrel" + path : " " + app->get_name() + path;
    }
    const char* what = atFault == &app_ ? "the commands and options" : "what the command accepts";
    fmt::print(stderr, "ostrel: {}\nRun '{} --help' for {}.\n", message, path, what);
    return EXIT_USAGE;
}

// CLI11 checks the whole command line before it reports: the commands recognised so far are no
// guide to where the fault lies. Words left over belong to the first command that kept them; an
// option's error starts with the option's name, and the option belongs to one command; anything
// else (a required argument missing) belongs to the last command given.
const CLI::App* Tool::AppAtFault(const CLI::ParseError& error) {
    std::vector<const CLI::App*> chain = {&app_};
    while (!chain.back()->get_subcommands().empty()) {
        chain.push_back(chain.back()->get_subcommands().back());
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        for (const CLI::App* app : chain) {
            if (!app->remaining(false).empty()) return app;
        }
    }
    const std::string text = error.what();
    const size_t colon = text.find(": ");
    if (colon != std::string::npos) {
        const std::string name = text.substr(0, colon);
        for (auto app = chain.rbegin(); app != chain.rend(); ++app) {
            if ((*app)->get_option_no_throw(name) != nullptr) return *app;
        }
    }
    return chain.back();
}

std::string Tool::UnknownCommand(const std::string& word) {
    return fmt::format("unknown command '{}'; the commands are: {}", word,
                       fmt::join(CommandNames(), ", "));
}

std::vector<std::string> Tool::CommandNames() {
    std::vector<std::string> names;
    for (const CLI::App* command : app_.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(command->get_name());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// CLI11 reports a word that names no command as a missing command; name the word instead.
std::string Tool::Describe(const CLI::ParseError& error) {
    const bool noCommand = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
                           app_.get_subcommands().empty();
    if (!noCommand) return error.what();
    const std::vector<std::string> words = app_.remaining();
    if (words.empty()) {
        return fmt::format("a command is required: {}", fmt::join(CommandNames(), ", "));
    }
    return UnknownCommand(words.front());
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
