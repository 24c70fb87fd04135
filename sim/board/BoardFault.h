#pragma once

#include <cstddef>

namespace sim {

// Hardware failures that a board can be made to show, one switch each (see sim/Board.h). Each
// records when it fired, that is when it changed what the host saw, so a test cannot pass
// because its fault never happened. DispatcherNeverLeavesReset stays last: the record is sized by
// it.
enum class BoardFault {
    SpiNeverReady,               // an SPI master's status stays 0: no TRDY, no TMT, no RRDY
    AfeNoReadBack,               // an analog front end answers register reads with 0
    LmkLocksLate,                // the clock chip's PLLs lock only from programming attempt k on
    LmkNeverLocks,               // the clock chip's PLLs never lock
    LmkPll2NeverLocks,           // PLL1 locks, PLL2 never does
    CorePllNeverLocks,           // the FPGA's core PLL stays unlocked after its reset
    TransceiversNeverReady,      // transceiver groups stay not ready after their reset
    Ddr4NeverCalibrates,         // DDR4 calibration neither succeeds nor fails
    Ddr4CalibrationFails,        // DDR4 calibration reports failure (status bit 10)
    JesdErrors,                  // a JESD204B receiver shows error flags
    TransceiverBusyStuck,        // a transceiver reconfiguration busy flag stays set
    DispatcherNeverStops,        // the RX DMA dispatcher ignores its stop request
    I2cAddressNacks,             // a device on the I2C bus does not acknowledge its address
    I2cBusyStuck,                // the I2C host core's CORE_STATUS never clears
    PcieDmaStalled,              // the PCIe DMA engine stops in a table and copies no more
    PcieDmaSlow,                 // the PCIe DMA engine copies at a slow rate
    DispatcherStalled,           // the RX DMA dispatcher stops in the middle of a receive
    EpcqBusyStuck,               // the EPCQ flash stays busy after an erase or status write
    EpcqWordStuck,               // a word of the EPCQ flash does not program
    TxFpgaStuckBusy,             // a TX FPGA's configuration flash never leaves busy
    TxFpgaBadPage,               // a TX FPGA's flash page reads back with a bit inverted
    BackplaneI2cAddressNacks,    // a device on the backplane's own I2C bus refuses its address
    BackplaneI2cBusyStuck,       // the backplane's I2C host core's CORE_STATUS never clears
    BackplaneFlashBusyStuck,     // the backplane's on-chip flash reports busy for ever
    I2cClockStretch,             // a device on the I2C bus holds SCL low in each of its bytes
    UcdRailFault,                // a rail's regulator fails: the power sequencer sees it low
    HvSupplyOverload,            // the HV supply's load holds its rails at half the setting
    DispatcherNeverLeavesReset,  // the RX DMA dispatcher stays in reset
};

constexpr size_t BOARD_FAULTS = static_cast<size_t>(BoardFault::DispatcherNeverLeavesReset) + 1;

}  // namespace sim
