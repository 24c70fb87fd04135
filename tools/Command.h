#pragma once

#include <string>
#include <vector>

// Options shared by every command of the tool.
struct ToolOptions {
    unsigned board = 0;    // board index on the PCI bus
    unsigned boards = 1;   // simulated boards on the bus
    int slot = -1;         // slot ID given to simulated board 0 (-1: leave)
    std::string logLevel;  // empty: no log output
};

int InfoCommand(const ToolOptions& options);
int BringupCommand(const ToolOptions& options);
