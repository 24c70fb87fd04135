/*
 * Puts a new UCD90240 on the given bus, reporting to that bus's fault record.
 */
#include "sim/board/i2c/ModuleDevices.h"

#include <memory>

#include "sim/board/i2c/I2CBus.h"
#include "sim/board/i2c/UCD90240.h"

namespace sim {

void AttachModuleDevices(I2CBus& bus) {
    bus.Attach(POWER_SEQUENCER_ADDRESS, std::make_shared<UCD90240>(bus.Faults()));
}

}  // namespace sim
