#pragma once

#include "sim/RegisterFile.h"

namespace sim {

// The Avalon I2C host core: its register file with reset values. The command and receive FIFOs
// are empty and the core idle; transactions on the bus are not modelled yet.
class I2C : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x40;

    I2C(uint32_t bar, uint64_t base);
};

}  // namespace sim
