#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/board/WordLog.h"
#include "sim/board/cores/SPISlave.h"

namespace sim {

class FaultRecord;

// The AFE58JD18 analog front end on its SPI bus: 256 registers of 16 bits, all 0 after power-up.
// A word is an address in bits 23..16 and data in bits 15..0. Register 0 is always written; while
// its read-back bit is set, a word for any other address writes nothing and the chip shifts that
// register's content out in bits 15..0 of the same transfer.
class AFE58JD18 : public SPISlave {
public:
    static constexpr size_t LOG_CAPACITY = size_t{1} << 16;

    explicit AFE58JD18(FaultRecord& faults);

    uint32_t Exchange(uint32_t word, TimePoint at) override;

    uint16_t Register(uint8_t address) const;
    std::vector<uint32_t> Words() const;  // every word received, oldest first
    void ClearWords();
    // A chip that does not read back: read-back words answer 0.
    void SetNoReadBack(bool noReadBack);

private:
    FaultRecord& faults_;
    mutable std::mutex mutex_;
    std::array<uint16_t, 256> registers_{};
    WordLog words_{LOG_CAPACITY};
    bool noReadBack_ = false;
};

}  // namespace sim
