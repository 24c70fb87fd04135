#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "sim/RegisterFile.h"

namespace sim {

// The sequencer's control registers (the rest of its block, entry table, transfer programs and
// receive channel maps, is memory the sequencer reads). Command bits 0 and 1 are enable levels;
// bits 2 (trigger sync), 4 (receive sync) and 5 (transfer sync) are strobes that the sequencer
// takes at once, so they read back 0; each strobe is counted. The mode register and the two
// readiness registers hold what the host writes.
class SequencerControl : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x20;

    SequencerControl(uint32_t bar, uint64_t base);

    // Strobes seen on command register bit `bit` since the board was built.
    uint64_t Strobes(uint32_t bit) const;

protected:
    void OnWrite(uint32_t reg, uint32_t written, uint32_t lanes) override;

private:
    std::array<std::atomic<uint64_t>, 32> strobes_{};
};

}  // namespace sim
