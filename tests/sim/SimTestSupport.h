#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "module/BoardMap.h"
#include "pcie/Platform.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

namespace simtest {

// A freshly configured bus with the driver open and board 0 open, its BARs mapped.
class OpenBoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual size_t Boards() const { return 1; }

    // Closes every board, configures the bus afresh and opens board 0 again.
    void Reconfigure();

    // Opens board `index` and returns its handle (closed again by TearDown); fills `info` when
    // given.
    platform::DeviceHandle Open(uint32_t index, platform::DeviceInfo* info = nullptr);

    // One 32-bit access to BAR 4, a plain `mov` as the driver's register blocks make it (and, like
    // theirs, unseen by the thread sanitizer: register accesses of several threads do not race).
    uint32_t Read(uint64_t offset) const {
        uint32_t value;
        asm volatile("movl (%1), %0" : "=r"(value) : "r"(bar4 + offset) : "memory");
        return value;
    }
    void Write(uint64_t offset, uint32_t value) const {
        asm volatile("movl %0, (%1)" : : "r"(value), "r"(bar4 + offset) : "memory");
    }

    sim::Board& Board(size_t index = 0) { return bus.GetBoard(index); }

    // One word through the SPI master at BAR 4 offset `spi` to the chip on slave select 0, as the
    // driver sends it: wait until idle, write txdata, wait for RRDY, read rxdata. The answer.
    uint32_t Transfer(uint64_t spi, uint32_t word);

    sim::Bus& bus = sim::Bus::Instance();
    platform::DeviceHandle handle = nullptr;
    uint8_t* bar0 = nullptr;
    uint8_t* bar4 = nullptr;

private:
    void OpenFirst();
    void CloseAll();

    std::vector<std::pair<uint32_t, platform::DeviceHandle>> opened_;
};

// Thread id as the access log records it.
uint64_t ThreadId();

using Clock = std::chrono::steady_clock;

// Polls `done` (with short sleeps) until it holds and returns the time since `start`; nullopt
// when `limit` passed first. With `start` taken before the access that started the hardware, the
// time is never shorter than the hardware's.
std::optional<Clock::duration> Until(Clock::time_point start, const std::function<bool()>& done,
                                     Clock::duration limit = std::chrono::seconds(2));

// A read meant to see the hardware before its time is up proves that only when it came back in
// time: a host held up longer (a loaded machine, the thread sanitizer's slow traps) sees the next
// state. `InTime` runs `attempt` until one returns its readings, at most `tries` times; an
// attempt returns nullopt when a read came back too late (`Late`), and must leave the hardware
// as it found it or start it afresh. Every attempt late: a failure, never a reading from too late.
inline bool Late(Clock::time_point start, Clock::duration window) {
    return Clock::now() - start >= window;
}

template <class Attempt>
auto InTime(Attempt attempt, int tries = 50) -> typename decltype(attempt())::value_type {
    for (int i = 0; i < tries; ++i) {
        if (auto readings = attempt()) return *readings;
    }
    ADD_FAILURE() << "every one of " << tries << " attempts came back too late to judge";
    return {};
}

}  // namespace simtest