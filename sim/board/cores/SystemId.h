#pragma once

#include "sim/board/RegisterFile.h"

namespace sim {

// The system ID core: a read-only word that names the FPGA design (the main firmware version),
// and the design's build time stamp.
class SystemId : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x8;
    static constexpr uint32_t RESET_ID = 0xBD612458;

    SystemId(uint32_t bar, uint64_t base);

    void SetId(uint32_t id);
    uint32_t Id() const;
};

}  // namespace sim
