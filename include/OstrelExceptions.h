#pragma once

/// @file
/// Errors of the module library, one class per component. Each derives directly from
/// std::runtime_error and carries only its message: what() returns the driver's text unchanged,
/// with no prefix or code. Hosts catch them by type, or all at once as std::runtime_error.

#include <stdexcept>

#include "OstrelExport.h"

/// Declares one exception class of the library, constructed from a message.
#define OSTREL_EXCEPTION(Name)                             \
    class OSTREL_EXPORT Name : public std::runtime_error { \
    public:                                                \
        using std::runtime_error::runtime_error;           \
    }

/// Infrastructure of the libraries: logging and the module's own errors.
namespace velor {
/// Module operations: bring-up steps, aperture and RX map checks, WaitForPendingTransfers.
OSTREL_EXCEPTION(OstrelException);
/// A PCI driver, main firmware, TX firmware or backplane firmware version the libraries do not
/// accept; the message lists the accepted versions and the actual one.
OSTREL_EXCEPTION(InvalidVersionException);
}  // namespace velor

/// The module's hardware components.
namespace kaldo {
/// The PCI device: no board at that index, the platform library, DMA locks, interrupts.
OSTREL_EXCEPTION(PCIDeviceException);
/// SPI masters of the front ends, the clock chip and the TX FPGA ports: "Timeout".
OSTREL_EXCEPTION(SPIException);
/// Analog front ends: a front end that does not answer at bring-up.
OSTREL_EXCEPTION(AFE58JD18Exception);
/// Clock generator: a TX frequency range other than 1 or 2 at bring-up.
OSTREL_EXCEPTION(LMK04821Exception);
/// Time-gain compensation: too many samples.
OSTREL_EXCEPTION(TGCControlException);
/// TX subsystem: delays, frequencies, firings, the frequency range after start.
OSTREL_EXCEPTION(TXSubsystemException);
/// Arguments beyond the board's tables: firings, channels, entries, triggers, transfer programs,
/// map ids, non-finite times.
OSTREL_EXCEPTION(ValidationException);
/// Transceiver recalibration at bring-up.
OSTREL_EXCEPTION(JESD204BException);
/// RX DMA dispatcher: stop or reset time-outs.
OSTREL_EXCEPTION(MSGDMAException);
/// PCIe DMA engine: host buffers, descriptor tables, transfer time-outs.
OSTREL_EXCEPTION(PCIDMAException);
/// The module's I2C master: NACK, time-outs, FIFO limits, null buffers.
OSTREL_EXCEPTION(I2CException);
/// Power sequencer monitor: "Invalid rail ID".
OSTREL_EXCEPTION(UCDException);
/// Configuration flash and the main firmware update.
OSTREL_EXCEPTION(EpcqControllerException);
}  // namespace kaldo

#undef OSTREL_EXCEPTION
