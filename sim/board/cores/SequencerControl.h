#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "sim/board/RegisterFile.h"

namespace sim {

// The sequencer's control registers (the rest of its block, entry table, transfer programs and
// receive channel maps, is memory the sequencer reads). Command bits 0 and 1 are enable levels;
// the sequencer runs while both are set, and setting the second of them starts a run afresh. A
// reset of the RX DMA dispatcher drops both, since the receive pipeline they feed restarts with
// it. Bits 2 (trigger sync), 4 (receive sync) and 5 (transfer sync) are strobes that the
// sequencer takes at once, so they read back 0; each strobe is counted. The mode register and the
// two readiness registers hold what the host writes.
class SequencerControl : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x20;

    // The registers and counts at one moment, for the sequencer.
    struct State {
        uint32_t command;
        uint32_t mode;
        uint32_t receiveReady;
        uint32_t transferReady;
        uint64_t starts;         // runs started since the board was built
        uint64_t triggerSyncs;   // strobes of command bit 2
        uint64_t receiveSyncs;   // bit 4
        uint64_t transferSyncs;  // bit 5
    };

    SequencerControl(uint32_t bar, uint64_t base);

    // Strobes seen on command register bit `bit` since the board was built.
    uint64_t Strobes(uint32_t bit) const;
    State Snapshot() const;
    void DropEnable();

protected:
    void OnWrite(uint32_t reg, uint32_t written, uint32_t lanes) override;

private:
    std::array<std::atomic<uint64_t>, 32> strobes_{};
    uint32_t levels_ = 0;  // enable levels after the last write; under the core's lock
    uint64_t starts_ = 0;  // under the core's lock
};

}  // namespace sim
