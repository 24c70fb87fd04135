#pragma once

#include <cstdint>

namespace sim {

class I2CBus;

// The power sequencer on the module's own I2C bus.
constexpr uint8_t POWER_SEQUENCER_ADDRESS = 0x11;

// The devices a new module board has on its I2C bus: the UCD90240 power sequencer.
void AttachModuleDevices(I2CBus& bus);

}  // namespace sim
