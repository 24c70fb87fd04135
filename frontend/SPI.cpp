/*
 * Moves words over one SPI core by polling its status register. Transfer sends a word, waits for
 * its answer and reads it before sending the next, so sent and received words pair up by index.
 */
#include "frontend/SPI.h"

#include "OstrelExceptions.h"
#include "frontend/SPIRegisters.h"
#include "pcie/Poll.h"

namespace kaldo {

using namespace spi;

namespace {

constexpr std::chrono::microseconds POLL_INTERVAL{1};

}  // namespace

SPI::SPI(PCIDeviceBase* device, unsigned bar, uint64_t offset, std::chrono::milliseconds timeout)
    : registers(device, bar, offset), timeout(timeout) {}

void SPI::WaitFor(uint32_t mask, uint32_t value) const {
    PollUntil<SPIException>([&] { return (registers.Read(STATUS) & mask) == value; }, timeout,
                            POLL_INTERVAL, "Timeout");
}

bool SPI::Transfer(uint8_t chipSelect, std::span<const uint32_t> tx, std::span<uint32_t> rx) {
    if (!rx.empty() && rx.size() < tx.size()) {
        throw SPIException("Receive buffer shorter than the words to send");
    }
    // The modulo keeps the shift below 32, where it would be undefined; 33 selects bit 1.
    registers.Write(SLAVESELECT, 1u << (chipSelect % 32));
    registers.Read(RXDATA);  // drop a stale word
    for (size_t i = 0; i < tx.size(); ++i) {
        // Idle: txdata free, nothing received, shift register empty.
        WaitFor(STATUS_TRDY | STATUS_RRDY | STATUS_TMT, STATUS_TRDY | STATUS_TMT);
        registers.Write(TXDATA, tx[i]);
        WaitFor(STATUS_RRDY, STATUS_RRDY);
        // Read even when rx is empty, because the idle wait before the next word needs RRDY low.
        const uint32_t word = registers.Read(RXDATA);
        if (!rx.empty()) rx[i] = word;
    }
    WaitFor(STATUS_TMT, STATUS_TMT);
    return true;
}

}  // namespace kaldo
