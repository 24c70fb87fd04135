#pragma once

#include <chrono>
#include <cstdint>

namespace sim {

// How long the board's hardware takes for what the host waits on. The defaults are short enough
// for a bring-up to run at the speed of the driver's own sleeps, yet long enough that a status
// bit is seen to rise and fall.
struct BoardTiming {
    using Duration = std::chrono::nanoseconds;

    // One SPI clock period: a 24-bit word takes 24 of them on the wire (3 us at 8 MHz), an
    // 8-bit word 8; loading txdata into the shift register takes one.
    Duration spiBit = std::chrono::nanoseconds(125);
    // Clock chip: from the last word of a valid programming to PLL1 lock and to PLL2 lock.
    Duration lmkPll1Lock = std::chrono::milliseconds(1);
    Duration lmkPll2Lock = std::chrono::milliseconds(2);
    // Status PIO inputs: core PLL lock after reset bit 0x400 is released, transceivers ready
    // after 0x800 is released, DDR4 calibration done after 0x8000 is set.
    Duration corePllLock = std::chrono::microseconds(100);
    Duration transceiversReady = std::chrono::microseconds(200);
    Duration ddr4Calibration = std::chrono::milliseconds(2);
    // Transceiver reconfiguration: access busy after the host requests a channel, calibration
    // busy after it hands the channel to the calibration engine.
    Duration xcvrAccess = std::chrono::microseconds(20);
    Duration xcvrCalibration = std::chrono::microseconds(200);
    // RX DMA dispatcher: from the stop request to "stopped", and the length of a reset.
    Duration dispatcherStop = std::chrono::microseconds(50);
    Duration dispatcherReset = std::chrono::microseconds(50);
    // Sequencer: one tick of its time base; an entry's time to the next trigger (word 0 plus
    // one) counts these.
    Duration sequencerTick = std::chrono::microseconds(1);
    // PCIe DMA engine: bytes per second it copies into host memory; 0 for as fast as the machine
    // allows.
    uint64_t pcieDmaRate = 0;
    // EPCQ flash: a protection (status register) write and a 64 KiB sector erase. Both are longer
    // than the driver's first poll, so an update of the flash polls as on the real board (and
    // takes about 15 s, most of it the driver's 50 ms polls during the 256 erases).
    Duration epcqStatusWrite = std::chrono::milliseconds(2);
    Duration epcqSectorErase = std::chrono::milliseconds(2);
    // TX FPGA configuration flash: busy after an erase and after a page (or the done bit) is
    // programmed.
    Duration txFpgaErase = std::chrono::milliseconds(5);
    Duration txFpgaPageProgram = std::chrono::microseconds(200);
};

}  // namespace sim
