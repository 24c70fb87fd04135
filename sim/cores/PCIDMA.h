#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "sim/RegisterFile.h"

namespace sim {

class Ddr4;
class FaultRecord;

// The PCIe write DMA engine. Writing WR_LAST_PTR runs the descriptor table at WR_TABLE_HI/LO
// in host memory: each descriptor copies its length from DDR4 (engine addresses from 4 GiB up)
// to its host bus address; then the engine sets the done flag in the table's status word. The
// copy completes within the register write; WR_FIFO_COUNT reads 0 afterwards. A stalled engine
// (fault) takes the table but copies nothing, sets no done flag, and keeps its descriptors
// counted in WR_FIFO_COUNT.
class PCIDMA : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x20;
    // Host memory of a bus address range, or nullptr when it is not locked for DMA.
    using BusToHost = std::function<void*(uint64_t busAddress, size_t length)>;

    PCIDMA(uint32_t bar, uint64_t base, Ddr4& ddr4, BusToHost busToHost, FaultRecord& faults);

    void SetStalled(bool stalled);
    uint64_t TablesRun() const;         // tables launched since the board was built
    uint64_t DescriptorErrors() const;  // descriptors that named memory not locked for DMA

protected:
    uint32_t OnRead(uint32_t reg, uint32_t stored) const override;
    void OnWrite(uint32_t reg, uint32_t written, uint32_t lanes) override;

private:
    void RunTable(uint64_t tableBus, uint32_t count);

    Ddr4& ddr4_;
    BusToHost busToHost_;
    FaultRecord& faults_;
    std::atomic<bool> stalled_{false};
    std::atomic<uint64_t> tablesRun_{0};
    std::atomic<uint64_t> descriptorErrors_{0};
    uint32_t pending_ = 0;  // under the core's lock
};

}  // namespace sim
