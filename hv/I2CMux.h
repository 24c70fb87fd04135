#pragma once

#include <cstdint>

#include "II2CMaster.h"

namespace Voltrim {

// The supply board's I2C multiplexer: one control byte whose bit n connects downstream channel n.
class I2CMux {
  public:
    static constexpr uint8_t ADDRESS = 0x70;
    static constexpr uint8_t CONTROL_NONE = 0x00;  // all channels disconnected

    explicit I2CMux(II2CMaster* master) : master(master) {}

    void Select(unsigned channel) {
        const uint8_t control = static_cast<uint8_t>(1u << channel);
        master->Write(ADDRESS, &control, 1);
    }

    void Deselect() { master->Write(ADDRESS, &CONTROL_NONE, 1); }

  private:
    II2CMaster* master;
};

}  // namespace Voltrim
