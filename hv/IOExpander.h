#pragma once

#include <cstdint>

#include "II2CMaster.h"

namespace Voltrim {

// The supply board's 8-bit I/O expander. Its output port drives the high-voltage enables and the
// line that is held low while both rails are re-set. Bits are changed by read-modify-write.
class IOExpander {
  public:
    static constexpr uint8_t ADDRESS = 0x20;
    static constexpr uint8_t OUTPUT_PORT = 0x01;     // output port register
    static constexpr uint8_t OUT_SETTLE = 1u << 3;   //   held low for 1 s on a new setting
    static constexpr uint8_t OUT_HV_EN_A = 1u << 4;  //   high-voltage enable, with bit 6
    static constexpr uint8_t OUT_HV_EN_B = 1u << 6;  //   high-voltage enable, with bit 4

    explicit IOExpander(II2CMaster* master) : master(master) {}

    uint8_t ReadOutputs() {
        uint8_t value = 0;
        master->Write(ADDRESS, &OUTPUT_PORT, 1);
        master->Read(ADDRESS, &value, 1);
        return value;
    }

    void SetOutputBits(uint8_t mask) { WriteOutputs(ReadOutputs() | mask); }
    void ClearOutputBits(uint8_t mask) { WriteOutputs(ReadOutputs() & ~mask); }

  private:
    void WriteOutputs(unsigned value) {
        const uint8_t bytes[2] = {OUTPUT_PORT, static_cast<uint8_t>(value)};
        master->Write(ADDRESS, bytes, sizeof bytes);
    }

    II2CMaster* master;
};

}  // namespace Voltrim
