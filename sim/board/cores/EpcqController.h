#pragma once

#include <memory>

#include "sim/board/RegisterFile.h"
#include "sim/board/chips/EpcqFlash.h"

namespace sim {

class FaultRecord;

// The control port of the EPCQ controller, with the flash chip it drives. STATUS shows the
// flash's busy bit. Every write of OPERATION sends the flash the operation its bits 2..0 name,
// with the argument of bits 23..8: write enable, a protection setting, or a sector erase; other
// codes do nothing. The flash's content is reached through the controller's memory port
// (EpcqMemory).
class EpcqController : public RegisterFile {
public:
    EpcqController(uint32_t bar, uint64_t base, FaultRecord& faults);

    EpcqFlash& Flash() const { return *flash_; }

protected:
    uint32_t OnRead(uint32_t reg, uint32_t stored) const override;
    void AfterRead(uint32_t reg) override;
    void OnWrite(uint32_t reg, uint32_t written, uint32_t lanes) override;

private:
    std::unique_ptr<EpcqFlash> flash_;
};

}  // namespace sim
