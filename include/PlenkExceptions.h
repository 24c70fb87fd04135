#pragma once

/// @file
/// Errors of the two backplane libraries. Each derives directly from std::runtime_error and
/// carries only its message; what() returns it unchanged. Hosts catch them by type.

#include <stdexcept>

#include "OstrelExport.h"

/// Declares one exception class of a backplane library, constructed from a message.
#define PLENK_EXCEPTION(Name)                              \
    class OSTREL_EXPORT Name : public std::runtime_error { \
    public:                                                \
        using std::runtime_error::runtime_error;           \
    }

/// The light backplane's driver (libPlenkit).
namespace plenkit {
/// General errors of the light backplane driver ("NYI" for an operation it lacks).
PLENK_EXCEPTION(PlenkitException);
/// The backplane's own I2C master: NACK, time-outs, FIFO limits.
PLENK_EXCEPTION(I2CException);
/// Firmware update: files, busy, write and verify failures, operations old firmware lacks.
PLENK_EXCEPTION(OnChipFlashException);
/// Firmware update: the sector erase.
PLENK_EXCEPTION(OnChipFlashCsrException);
}  // namespace plenkit

/// The full backplane's driver (libPlenkor).
namespace plenk {
/// General errors of the full backplane driver: version mismatch, "NYI".
PLENK_EXCEPTION(PlenkException);
/// The backplane's own I2C master: NACK, time-outs, FIFO limits.
PLENK_EXCEPTION(I2CException);
/// Firmware update and flash dump: files, busy, write and verify failures.
PLENK_EXCEPTION(OnChipFlashException);
/// Firmware update: the sector erase.
PLENK_EXCEPTION(OnChipFlashCsrException);
}  // namespace plenk

#undef PLENK_EXCEPTION
