#include "sim/Floorplan.h"

#include "module/BoardMap.h"
#include "sim/BoardModel.h"
#include "sim/cores/I2C.h"
#include "sim/cores/InterruptSource.h"
#include "sim/cores/PIO.h"
#include "sim/cores/PowerdownWatchdog.h"
#include "sim/cores/SystemId.h"
#include "sim/cores/TemperatureSensor.h"

namespace sim {

void InstallCores(BoardModel& board) {
    namespace map = kaldo::board;
    StatusInputs& status = board.Status();
    board.Add<PIO>(map::BAR, map::CONTROL_PIO);
    board.Add<PIO>(map::BAR, map::STATUS_PIO, [&status] { return status.Word(); });
    board.Add<PIO>(map::BAR, map::RESET_PIO);
    board.Add<TemperatureSensor>(map::BAR, map::TEMPERATURE_SENSOR);
    board.Add<SystemId>(map::BAR, map::SYSTEM_ID);
    board.Add<I2C>(map::BAR, map::I2C);
    board.Add<PowerdownWatchdog>(map::BAR, map::POWERDOWN_WATCHDOG);
    board.Add<PIO>(map::BAR, map::SW_TRIGGER_PIO);
    board.Add<InterruptSource>(map::BAR, map::IRQ_SOURCE, board.Interrupts());
}

}  // namespace sim
