#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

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
    std::string Describe(const CLI::ParseError& error);
    int PrintVersion();
    int RunCommand();

    CLI::App app_;
    ToolOptions options_;
    unsigned simSlot_ = 0;  // --sim-slot as parsed, before it is known to be given
    CommandAction action_;
};

// A non-negative decimal number within [min, max] as an option of `app` (CLI11 reads a leading 0
// as octal; a board index "010" is ten).
CLI::Option* AddNumberOption(CLI::App& app, const std::string& name, unsigned& target, unsigned min,
                             unsigned max, const std::string& description);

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
void AddShowCommand(Tool& tool);
