// ostrel: command-line front end of the module driver, running on the simulated board.
#include "Command.h"

int main(int argc, char** argv) {
    Tool tool;
    AddInfoCommand(tool);
    AddBringupCommand(tool);
    AddAcquireCommand(tool);
    return tool.Run(argc, argv);
}
