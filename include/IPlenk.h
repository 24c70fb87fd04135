#pragma once

/// @file
/// The backplane interface, IPlenk, and the factories of the two backplane libraries.

#include <cstdint>

#include "II2CMaster.h"
#include "OstrelExport.h"

/// A backplane board reached over an I2C master (normally a module: its I2C bus reaches the
/// backplane's FPGA at address 0x55). Created by GetPlenkit (light backplane, libPlenkit) or
/// GetPlenkor (full backplane, libPlenkor), owned by the host and deleted through this interface.
/// The object keeps the I2C master it was given without owning it: the master must outlive it.
///
/// Backplane firmware that decodes only one Avalon address byte (older firmware) is driven too,
/// with fewer operations: its firmware update fails with plenkit::OnChipFlashException (or
/// plenk::OnChipFlashException) "Function not supported on this firmware version".
///
/// **Threads.** The object takes no lock: one thread at a time drives it. Each bus access is one
/// transaction on the host's master, which serialises transactions, so the module may be used by
/// other threads meanwhile. The update progress and status may be read from another thread while
/// UpdateFirmware runs. Errors of the host's I2C master pass through every operation unchanged.
class OSTREL_EXPORT IPlenk {
public:
    /// Releases the object; the bus is not touched.
    virtual ~IPlenk() = default;
    /// The backplane's own I2C bus (its FPGA's I2C host core), owned by this object: hand it to
    /// GetVoltrim or GetAmpora to reach the HV supply behind the backplane. No bus access.
    virtual II2CMaster* GetI2CMaster() = 0;
    /// The backplane firmware's version word (one bus read). The factories accept 0x79491436,
    /// 0xdabd86ba and 0x243a5479 (light backplane) or 0xffe07334 (full backplane).
    virtual uint32_t GetFirmwareVersion() = 0;
    /// Writes the firmware image in file `filename` into the backplane FPGA's on-chip flash:
    /// reads and checks the file, erases the application sector, writes and verifies it. Blocks
    /// the calling thread for the whole update; nothing else may use the backplane meanwhile. The
    /// new firmware takes effect when the backplane FPGA next configures.
    /// @throws plenkit::OnChipFlashException or plenk::OnChipFlashException for an unreadable file
    ///         (before any flash access), busy, write and verify failures;
    ///         plenkit::OnChipFlashCsrException or plenk::OnChipFlashCsrException when the erase
    ///         fails.
    virtual void UpdateFirmware(const char* filename) = 0;
    /// Percent (0 to 100) of the current update stage; 0 before any update. May be read from
    /// another thread.
    virtual float GetUpdateFirmwareProgress() = 0;
    /// Text of the current update stage, "Reading firmware file", "Processing firmware file",
    /// "Erasing flash application page", "Writing new bitstream to flash", "Verifing new
    /// firmware", "Firmware update successful" (static storage). May be read from another thread.
    virtual const char* GetUpdateFirmwareStatus() = 0;
    /// Light backplane: sets control output 0, leaving the others (one bus write). The full
    /// backplane throws plenk::PlenkException "NYI".
    virtual void WriteControlB1() = 0;
    /// Light backplane: makes control output 0 the only one set. The full backplane throws
    /// plenk::PlenkException "NYI".
    virtual void WriteControlA1() = 0;
    /// Light backplane: sets control output 1, leaving the others. The full backplane throws
    /// plenk::PlenkException "NYI".
    virtual void WriteControlB2() = 0;
    /// Light backplane: makes control output 1 the only one set. The full backplane throws
    /// plenk::PlenkException "NYI".
    virtual void WriteControlA2() = 0;
    /// Full backplane: copies flash sector `sector` into file `filename`. The light backplane
    /// throws plenkit::PlenkitException "NYI".
    virtual void DumpFlash(int sector, const char* filename) = 0;
};

/// Type of the two factories, for hosts that look them up with dlsym.
using GetPlenkFunction = IPlenk* (*)(II2CMaster* master);

extern "C" {
/// Light backplane (libPlenkit.so.1): probes the backplane's firmware version through `master`
/// and returns its driver. A version word of 0 (firmware that decodes one address byte) gives the
/// one-byte-address driver without a version check.
/// @throws velor::InvalidVersionException "Incompatible version for Plenkit firmware. Required is
///         one of: 79491436 dabd86ba 243a5479, actual: ..."; errors of `master` pass through.
OSTREL_EXPORT IPlenk* GetPlenkit(II2CMaster* master);
/// Full backplane (libPlenkor.so.1): as GetPlenkit, accepting version 0xffe07334.
/// @throws plenk::PlenkException "Incompatible firmware version for Plenk module. Required:
///         ffe07334, Actual: ..."; errors of `master` pass through.
OSTREL_EXPORT IPlenk* GetPlenkor(II2CMaster* master);
}
