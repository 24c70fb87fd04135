// ostrel: command-line front end of the module driver, running on the simulated board.
#include "Command.h"

int main(int argc, char** argv) {
    Tool tool;
    AddInfoCommand(tool);
    AddListCommand(tool);
    AddBringupCommand(tool);
    AddFirmwareCommand(tool);
    AddTxFirmwareCommand(tool);
    AddHvCommand(tool);
    AddHealthCommand(tool);
    AddAcquireCommand(tool);
    AddSimConfigCommand(tool);
    AddShowCommand(tool);
    AddViewCommand(tool);
    return tool.Run(argc, argv);
}
