#pragma once

#include "sim/board/Core.h"

namespace sim {

class EpcqFlash;

// The memory port of the EPCQ controller: the whole flash as 32-bit words, word n at byte 4 n.
// A load reads the flash; a store asks the flash to program the word, which it does only right
// after a write enable and only by clearing bits.
class EpcqMemory : public Core {
public:
    EpcqMemory(uint32_t bar, uint64_t base, EpcqFlash& flash);

    uint32_t Read(uint64_t offset, unsigned width) override;
    void Write(uint64_t offset, uint32_t value, unsigned width) override;
    uint32_t Peek(uint64_t offset) const override;
    void Poke(uint64_t offset, uint32_t value) override;

private:
    EpcqFlash& flash_;
};

}  // namespace sim
