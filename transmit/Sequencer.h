#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "pcie/RegisterBlock.h"
#include "transmit/SequencerRegisters.h"

namespace kaldo {

// The FPGA's acquisition sequencer: a ring of trigger entries it runs by itself, the receive
// channel maps, the transfer programs and its control registers.
//
// The command register is written from two threads: synchronisation strobes from host callbacks
// on the interrupt thread, enabling from the host. A read-modify-write from one could write back
// enable levels the other has just changed (or the dispatcher's reset has dropped), so the enable
// levels are kept here, under one lock, and every write of the register carries them: a strobe
// is one store. The mode register's read-modify-writes take the same lock.
class Sequencer {
public:
    Sequencer(PCIDeviceBase* device, unsigned bar, uint64_t offset);
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    void SetNumberOfTriggers(uint16_t n);
    void SetTrigger(uint32_t timeToNextTrigger, bool syncReq, uint16_t idx, bool syncMode);
    void Enable(uint8_t flag);
    void SetRxChannelMap(uint16_t rxMapId, std::span<const uint8_t> map);
    // Transfer program `idx`: the six PCIe DMA engine register writes that launch a descriptor
    // table, for the sequencer to replay after a firing.
    void WriteTransferProgram(uint32_t idx, uint64_t tableBusAddress, uint64_t count);
    // The programs written to launch one of `tables` (bus addresses).
    std::vector<uint32_t> ProgramsLaunching(std::span<const uint64_t> tables) const;

    // A strobe of the command register: one store of the strobe bits with the enable levels.
    void SetCommand(uint32_t bits);
    // The enable levels are gone: a reset of the RX DMA dispatcher drops them on the board. Writes
    // nothing.
    void ForgetEnable();
    // Drops the enable levels on the board: the sequencer fires no further entry.
    void Disable();
    // One read-modify-write of the mode register.
    void SetMode(uint32_t mask, uint32_t bits);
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
    std::mutex controlMutex;    // the command and mode registers
    uint32_t enableLevels = 0;  // command bits 1 and 0 as last written
    std::array<uint64_t, sequencer::TRANSFER_PROGRAM_COUNT> programTables{};  // 0: never written
};

}  // namespace kaldo
