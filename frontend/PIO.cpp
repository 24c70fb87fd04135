/*
 * Drives a parallel I/O block through its registers, with set and clear writes that carry just the
 * bits to change, so no read is needed first.
 */
#include "frontend/PIO.h"

#include <thread>

#include "frontend/PIORegisters.h"

namespace kaldo {

PIO::PIO(PCIDeviceBase* device, unsigned bar, uint64_t offset) : registers(device, bar, offset) {}

PIO::PIO(PCIDeviceBase* device, unsigned bar, uint64_t offset, InitialPulse pulse)
    : PIO(device, bar, offset) {
    // The delegated constructor has already set up the registers; construction blocks until the
    // pulse ends.
    Pulse(pulse.mask, pulse.duration);
}

uint32_t PIO::Read() const {
    return registers.Read(pio::DATA);
}

void PIO::Write(uint32_t value) const {
    registers.Write(pio::DATA, value);
}

void PIO::SetBits(uint32_t mask) const {
    registers.Write(pio::OUTSET, mask);
}

void PIO::ClearBits(uint32_t mask) const {
    registers.Write(pio::OUTCLEAR, mask);
}

// Blocks the caller for at least the duration and leaves the masked bits cleared, whatever they
// were before.
void PIO::Pulse(uint32_t mask, std::chrono::microseconds duration) const {
    SetBits(mask);
    std::this_thread::sleep_for(duration);
    ClearBits(mask);
}

}  // namespace kaldo
