#pragma once

namespace sim {

class BoardModel;

// Places the model of every IP core at its window, as the FPGA design does. A new core model is
// one more line here; any page its window touches becomes a register page.
void InstallCores(BoardModel& board);

}  // namespace sim
