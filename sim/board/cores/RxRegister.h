#pragma once

#include "sim/board/RegisterFile.h"

namespace sim {

// One receive setting shared by every sequencer entry, a register of its own (RX_START: first
// sample index of a receive; RX_DECIMATION: step between the samples kept). The front end reads
// it at each receive.
class RxRegister : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 4;

    RxRegister(uint32_t bar, uint64_t base);

    uint32_t Value() const;
};

}  // namespace sim
