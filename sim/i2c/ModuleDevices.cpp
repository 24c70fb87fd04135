/*
 * Puts a newly made power sequencer on the given I2C bus, which receives it as a shared pointer.
 */
#include "sim/i2c/ModuleDevices.h"

#include <memory>

#include "sim/i2c/I2CBus.h"
#include "sim/i2c/I2CRegisterDevice.h"

namespace sim {

namespace {

constexpr uint32_t POWER_SEQUENCER_REGISTER_BYTES = 1;

}  // namespace

void AttachModuleDevices(I2CBus& bus) {
    bus.Attach(POWER_SEQUENCER_ADDRESS,
               std::make_shared<I2CRegisterDevice>(POWER_SEQUENCER_REGISTER_BYTES));
}

}  // namespace sim
