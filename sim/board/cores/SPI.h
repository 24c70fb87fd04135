#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "sim/board/Core.h"
#include "sim/board/cores/SPISlave.h"

namespace sim {

class FaultRecord;

// The FPGA's SPI master core, built for words of 24 or 8 bits. A word written to txdata waits
// there for one SPI clock, then takes `bits` clocks in the shift register; its answer lands in
// rxdata at the end. TRDY is low while txdata holds a word, TMT low while any word is still to
// go out, RRDY high from the end of a word until rxdata is read. A word written while txdata is
// full is lost (TOE); an answer arriving while RRDY is still set overwrites rxdata (ROE); writing
// status clears both. The word goes to every chip whose slave-select bit is set and their answers
// are OR-ed, as on a shared MISO line; with no chip selected the answer is 0. A chip's select line
// is active while its word shifts; with control bit SSO set it stays active between words until
// SSO is cleared or its slave-select bit is.
class SPI : public Core {
public:
    static constexpr uint64_t WINDOW = 0x20;
    static constexpr uint32_t SLAVES = 32;  // one slave-select bit each

    SPI(uint32_t bar, uint64_t base, unsigned bits, FaultRecord& faults);

    uint32_t Read(uint64_t offset, unsigned width) override;
    void Write(uint64_t offset, uint32_t value, unsigned width) override;
    uint32_t Peek(uint64_t offset) const override;
    void Poke(uint64_t offset, uint32_t value) override;

    // While the board is being built: the chip behind slave-select bit `select`.
    template <class Chip, class... Args>
    Chip& Attach(uint32_t select, Args&&... args) {
        auto chip = std::make_unique<Chip>(std::forward<Args>(args)...);
        Chip& attached = *chip;
        slaves_.at(select) = std::move(chip);
        return attached;
    }
    SPISlave* Slave(uint32_t select) const;

    void SetBitTime(std::chrono::nanoseconds bit);
    // A core that never becomes ready: status reads 0 and words written are dropped.
    void SetNeverReady(bool never);

private:
    using Clock = std::chrono::steady_clock;

    // A word on its way: its answer is known, it reaches rxdata at `end`.
    struct InFlight {
        uint32_t answer;
        Clock::time_point load;  // leaves txdata for the shift register
        Clock::time_point end;   // last bit shifted
    };
    struct State {
        std::array<InFlight, 2> flight{};  // in txdata and in the shift register, oldest first
        unsigned inFlight = 0;
        uint32_t rxdata = 0;
        bool rrdy = false;
        uint32_t errors = 0;  // ROE and TOE
    };

    static void Settle(State& state, Clock::time_point now);
    uint32_t Register(const State& state, uint32_t reg, Clock::time_point now) const;
    void Send(uint32_t word, Clock::time_point now);
    // Chips of `selects` see their select line go inactive once the words in flight are out.
    void Deselect(uint32_t selects, Clock::time_point now);

    const uint32_t wordMask_;
    const unsigned bits_;
    FaultRecord& faults_;
    mutable std::mutex mutex_;
    State state_;
    uint32_t control_ = 0;
    uint32_t slaveSelect_ = 0;
    std::chrono::nanoseconds bit_;
    bool neverReady_ = false;
    std::array<std::unique_ptr<SPISlave>, SLAVES> slaves_;
};

}  // namespace sim
