#pragma once

/// @file
/// II2CMaster, the system's one notion of an object that runs I2C transactions.

#include <cstddef>
#include <cstdint>

#include "OstrelExport.h"

/// An object that runs I2C transactions: the module (cast an IOstrel* to II2CMaster*; its bus
/// reaches the power sequencer, the backplane and, through it, the HV supply) and the backplane's
/// own bus (IPlenk::GetI2CMaster). Hand it to GetPlenkit, GetPlenkor, GetVoltrim or GetAmpora.
///
/// Addresses are 7-bit, right-aligned (bit 7 is ignored). Each call is one transaction, START to
/// STOP, and returns when it is done; failures are thrown: the module throws kaldo::I2CException,
/// the backplane's masters plenkit::I2CException or plenk::I2CException, with these messages:
/// "[OSTREL] NACK after address phase - slave device not present or not responding" when no
/// device acknowledges the address, "[OSTREL] Write timeout" or "[OSTREL] Read timeout" when the
/// transaction does not finish in time (100 ms on the module, 250 ms on a backplane), and a FIFO
/// message when a transaction does not fit the core's command and receive FIFOs (256 entries on
/// the module: at most 255 bytes written, 256 read per transaction; 4 on a backplane). A null
/// buffer with a non-zero size, or a size of 0, is refused before the bus is touched.
///
/// **Threads.** The module's master holds a lock for each whole transaction, so several threads
/// (the module's host thread, a backplane or an HV driver) may use it at once; a sequence of
/// transactions (select a page, then read) is not atomic. The backplane's masters take no lock
/// for writes: drive one from one thread at a time.
///
/// There is deliberately no virtual destructor: an object is destroyed through its own type (a
/// module through IOstrel, a backplane master with its IPlenk), never through this interface.
class OSTREL_EXPORT II2CMaster {
public:
    /// Writes `size` bytes from `data` to the device at `address`.
    virtual void Write(uint8_t address, const uint8_t* data, size_t size) = 0;
    /// Reads `size` bytes from the device at `address` into `data`.
    virtual void Read(uint8_t address, uint8_t* data, size_t size) = 0;
    /// Writes `writeSize` bytes, then, after a repeated START, reads `readSize` bytes from the
    /// same device: the usual register read (write the register number, read its value). The full
    /// backplane's own master has no such transaction and throws std::runtime_error "NYI".
    virtual void WriteRead(uint8_t address, const uint8_t* writeData, size_t writeSize,
                           uint8_t* readData, size_t readSize) = 0;

protected:
    /// Not deletable through this interface.
    ~II2CMaster() = default;
};
