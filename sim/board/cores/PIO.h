#pragma once

#include <array>
#include <atomic>
#include <functional>

#include "sim/board/RegisterFile.h"

namespace sim {

// The FPGA's parallel I/O core. Writes to DATA set the output port; each 1 written to OUTSET or
// OUTCLEAR sets or clears one output bit. DATA reads the input port when the core has inputs
// (the status PIO, whose pins carry board state), otherwise the output port.
class PIO : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x20;

    using InputPort = std::function<uint32_t()>;
    // Called with the output port before and after a host write changed it, under the core's lock.
    using OutputChange = std::function<void(uint32_t before, uint32_t after)>;

    PIO(uint32_t bar, uint64_t base, InputPort inputs = {});

    uint32_t Output() const;
    // Times output bit `bit` went from 0 to 1 (strobes and pulses the board saw).
    uint64_t RisingEdges(uint32_t bit) const;
    void OnOutputChange(OutputChange change);  // set while the board is being built

protected:
    uint32_t OnRead(uint32_t reg, uint32_t stored) const override;
    void OnWrite(uint32_t reg, uint32_t written, uint32_t lanes) override;

private:
    InputPort inputs_;
    OutputChange outputChange_;
    std::array<std::atomic<uint64_t>, 32> risingEdges_{};
    uint32_t reported_ = 0;  // output port last reported to outputChange_; under the core's lock
};

}  // namespace sim
