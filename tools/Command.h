#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "sim/config/SettingsParser.h"

// Options shared by every command of the tool.
struct ToolOptions {
    unsigned board = 0;    // board index on the PCI bus
    unsigned boards = 1;   // simulated boards on the bus
    int slot = -1;         // slot ID given to simulated board 0 (-1: leave)
    std::string logLevel;  // empty: no log output
};

// What a command does once the command line is parsed and the simulated bus configured; its
// result is the tool's exit code.
using CommandAction = std::function<int()>;

// The tool's command line: global options, and one subcommand per command. Each command lives in
// a file of its own and adds itself through Add, with the options of its own on the returned
// subcommand.
class Tool {
public:
    Tool();
    CLI::App& App() { return app_; }
    const ToolOptions& Options() const { return options_; }
    CLI::App* Add(const std::string& name, const std::string& description, CommandAction action);
    // Parses the command line and runs the chosen command; returns the exit code: 0 success,
    // 1 failure, 2 usage error (the error names what was wrong).
    int Run(int argc, char** argv);

private:
    int Help(CLI::AppFormatMode mode);
    int UsageError(const std::string& message, const CLI::App* atFault);
    const CLI::App* AppAtFault(const CLI::ParseError& error);
    std::string UnknownCommand(const std::string& word);
    std::vector<std::string> CommandNames();
    std::string Describe(const CLI::ParseError& error);
    int PrintVersion();
    int RunCommand();

    CLI::App app_;
    ToolOptions options_;
    unsigned simSlot_ = 0;              // --sim-slot as parsed, before it is known to be given
    std::vector<sim::Assignment> sim_;  // the other --sim-* options, as settings
    CommandAction action_;
};

// A number within [min, max] as an option of `app`: decimal, or hexadecimal after "0x" as the
// driver's messages print indexes (CLI11 would read a leading 0 as octal; a board index "010" is
// ten). Out of range or no number: "'TEXT' is not a number from MIN to MAX", a usage error.
CLI::Option* AddNumberOption(CLI::App& app, const std::string& name, unsigned& target, unsigned min,
                             unsigned max, const std::string& description);
// The usage error of a value outside [min, max]: the one form every range error of the tool has.
CLI::ValidationError RangeError(const std::string& name, const std::string& text,
                                const std::string& min, const std::string& max);
// One of `choices` (any case; stored in lower case) as an option of `app`; anything else is the
// usage error "'TEXT' is not one of A, B, C".
CLI::Option* AddChoiceOption(CLI::App& app, const std::string& name, std::string& target,
                             const std::vector<std::string>& choices,
                             const std::string& description);

// `value` rounded to `decimals` places, as the text output prints it: a reading of single
// precision goes into JSON without the float's trailing digits (38.5, not 38.49999237060547).
double Rounded(float value, int decimals);

// The PCI driver's version as the platform library reports it: number and text.
std::string DriverVersion();

void AddInfoCommand(Tool& tool);
void AddListCommand(Tool& tool);
void AddBringupCommand(Tool& tool);
void AddFirmwareCommand(Tool& tool);
void AddTxFirmwareCommand(Tool& tool);
void AddHvCommand(Tool& tool);
void AddHealthCommand(Tool& tool);
void AddAcquireCommand(Tool& tool);
void AddSimConfigCommand(Tool& tool);
void AddShowCommand(Tool& tool);
void AddViewCommand(Tool& tool);
