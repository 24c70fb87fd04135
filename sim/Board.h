#pragma once

// One simulated module board on the simulated PCI bus: the board-level inputs and states that
// tests and tools set, interrupt raising, and direct access to register and memory content.

#include <chrono>
#include <cstdint>
#include <memory>

#include "sim/SimExport.h"

namespace sim {

class BoardModel;

class SIM_EXPORT Board {
  public:
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    ~Board();

    uint32_t Index() const;
    bool IsOpen() const;  // a device handle is open on it

    // Status PIO inputs. The slot ID (0..7, std::out_of_range otherwise) is wired inverted into
    // bits 18..16; the core PLL reports locked by default.
    void SetSlotId(uint32_t id);
    uint32_t SlotId() const;
    void SetCorePllLocked(bool locked);

    void SetSystemId(uint32_t id);  // default 0xBD612458
    uint32_t SystemId() const;
    void SetTemperatureRaw(uint32_t raw);  // ADC code of the temperature sensing diode

    // Power-down watchdog: state (1 idle, 2 active, 4 powered down) and the programmed period.
    uint32_t WatchdogState() const;
    void SetWatchdogState(uint32_t state);
    uint32_t WatchdogPeriod() const;

    // Sets what IRQ_SOURCE reads and queues one interrupt. An interrupt raised while delivery is
    // disabled is dropped and counted.
    void RaiseInterrupt(uint32_t source);
    // Blocks until every queued interrupt has been dispatched. False when `limit` passed first, or
    // when called from the interrupt thread (it would wait for itself).
    bool WaitForInterrupts(std::chrono::milliseconds limit = std::chrono::seconds(10));
    uint64_t InterruptsDelivered() const;
    uint64_t InterruptsAcknowledged() const;  // writes of 1 to IRQ_SOURCE
    uint64_t InterruptsDropped() const;

    // Register and memory content without logging and without side effects: a register reads
    // what the host would read, Poke stores a register value as the hardware would hold it
    // (bypassing read-only and write-1-to-clear rules). Unclaimed register-page addresses read 0.
    // Offsets are byte offsets in the BAR, 4-byte aligned; std::out_of_range or
    // std::invalid_argument otherwise.
    uint32_t Peek(uint32_t bar, uint64_t offset) const;
    void Poke(uint32_t bar, uint64_t offset, uint32_t value);
    // Content of a memory page: nullptr for a register page or an offset outside the BAR.
    uint8_t* Memory(uint32_t bar, uint64_t offset = 0);
    bool IsRegisterPage(uint32_t bar, uint64_t offset) const;
    uint64_t BarSize(uint32_t bar) const;  // 0 for a BAR the board lacks

  private:
    friend class BusState;
    explicit Board(std::unique_ptr<BoardModel> model);

    std::unique_ptr<BoardModel> model_;
};

}  // namespace sim
