#pragma once

#include <atomic>

#include "sim/board/RegisterFile.h"

namespace sim {

class FaultRecord;

// A JESD204B receiver core's control and status registers as the bring-up uses them: the four
// lane control registers and the error flags RX_ERR0 and RX_ERR1, which are sticky and cleared by
// writing 1. Injected errors stand for a link that keeps failing: they show in every read and do
// not clear.
class JESD204B : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x400;

    JESD204B(uint32_t bar, uint64_t base, FaultRecord& faults);

    void InjectErrors(uint32_t rxErr0, uint32_t rxErr1);

protected:
    uint32_t OnRead(uint32_t reg, uint32_t stored) const override;
    void AfterRead(uint32_t reg) override;

private:
    uint32_t Injected(uint32_t reg) const;

    FaultRecord& faults_;
    std::atomic<uint32_t> injectedErr0_{0};
    std::atomic<uint32_t> injectedErr1_{0};
};

}  // namespace sim
