#pragma once

#include "sim/board/RegisterFile.h"

namespace sim {

class InterruptLine;

// IRQ_SOURCE: the board's interrupt cause register. Reads give the number of the source whose
// interrupt is being delivered; writing 1 acknowledges it.
class InterruptSource : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x10;

    InterruptSource(uint32_t bar, uint64_t base, InterruptLine& line);

protected:
    uint32_t OnRead(uint32_t reg, uint32_t stored) const override;
    void OnWrite(uint32_t reg, uint32_t written, uint32_t lanes) override;

private:
    InterruptLine& line_;
};

}  // namespace sim
