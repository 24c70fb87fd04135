#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/RegisterFile.h"

namespace sim {

// Time-gain compensation: the control register (enable bit, word count) and the 1024-word
// sample memory, written with 16-bit stores, that the receive path steps through.
class TGCControl : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x4;
    TGCControl(uint32_t bar, uint64_t base);
    bool Enabled() const;
    uint32_t Count() const;
};

class TGCSamples : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x800;
    TGCSamples(uint32_t bar, uint64_t base);
    // The first `count` sample words.
    std::vector<uint16_t> Words(uint32_t count) const;
};

}  // namespace sim
