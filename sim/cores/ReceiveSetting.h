#pragma once

#include "sim/RegisterFile.h"

namespace sim {

// A one-word setting of the receive logic in the FPGA fabric (RX_START: the sample a receive
// starts at; RX_DECIMATION: its decimation). It holds what the host writes; the receive logic
// reads it when a firing's receive starts.
class ReceiveSetting : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x4;

    ReceiveSetting(uint32_t bar, uint64_t base);

    uint32_t Value() const;
};

}  // namespace sim
