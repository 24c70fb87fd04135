#pragma once

#include <cstdint>
#include <span>

#include "pcie/RegisterBlock.h"

namespace kaldo {

// The FPGA's acquisition sequencer: a ring of trigger entries it runs by itself, the receive
// channel maps, the transfer programs and its control registers.
class Sequencer {
public:
    Sequencer(PCIDeviceBase* device, unsigned bar, uint64_t offset);

    void SetNumberOfTriggers(uint16_t n);
    void SetTrigger(uint32_t timeToNextTrigger, bool syncReq, uint16_t idx, bool syncMode);
    void Enable(uint8_t flag);
    void SetRxChannelMap(uint16_t rxMapId, std::span<const uint8_t> map);
    // Transfer program `idx`: the six PCIe DMA engine register writes that launch a descriptor
    // table, for the sequencer to replay after a firing.
    void WriteTransferProgram(uint32_t idx, uint64_t tableBusAddress, uint64_t count) const;

    // Single read-modify-writes of the command and mode registers.
    void SetCommand(uint32_t bits) const;
    void SetMode(uint32_t mask, uint32_t bits) const;
    // A readiness register: entries first..last (each modulo the table size), one store.
    void SetReady(uint64_t reg, uint32_t first, uint32_t last) const;

    // Entry words (entry 0..16383, word 0..7).
    void UpdateEntry(uint32_t entry, uint32_t word, uint32_t mask, uint32_t bits) const;
    void WriteEntry(uint32_t entry, uint32_t word, uint32_t value) const;
    uint32_t ReadEntry(uint32_t entry, uint32_t word) const;

    const RegisterBlock& Block() const { return block; }

private:
    RegisterBlock block;
    uint16_t lastTriggerIndex = 0;
};

}  // namespace kaldo
