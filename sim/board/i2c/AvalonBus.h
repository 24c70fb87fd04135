#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sim/board/Core.h"

namespace sim {

// The Avalon-MM bus inside an FPGA that is reached over I2C: its slaves are core models at their
// windows (BAR 0 stands for this bus), routed by byte address. Every access is one 32-bit word;
// an address that no slave claims reads 0 and ignores writes. The bus itself takes no lock: its
// master (the I2C bridge) serialises accesses and each slave locks itself.
class AvalonBus {
public:
    static constexpr uint32_t BAR = 0;
    static constexpr unsigned WORD_BYTES = 4;

    template <class C, class... Args>
    C& Add(Args&&... args) {
        auto slave = std::make_unique<C>(std::forward<Args>(args)...);
        C& added = *slave;
        slaves_.push_back(std::move(slave));
        return added;
    }

    uint32_t Read(uint32_t address);
    void Write(uint32_t address, uint32_t value);
    uint32_t Peek(uint32_t address) const;

private:
    Core* SlaveAt(uint32_t address) const;

    std::vector<std::unique_ptr<Core>> slaves_;
};

}  // namespace sim
