#pragma once

#include <stdexcept>

#include "OstrelExport.h"

// Errors of the two backplane libraries. Each carries only its message; what() returns it
// unchanged. Hosts catch them by type.

#define PLENK_EXCEPTION(Name)                              \
    class OSTREL_EXPORT Name : public std::runtime_error { \
    public:                                                \
        using std::runtime_error::runtime_error;           \
    }

namespace plenkit {
PLENK_EXCEPTION(PlenkitException);         // general errors of the light backplane driver
PLENK_EXCEPTION(I2CException);             // the backplane's own I2C master
PLENK_EXCEPTION(OnChipFlashException);     // firmware update: words, files, verify
PLENK_EXCEPTION(OnChipFlashCsrException);  // firmware update: sector erase
}  // namespace plenkit

namespace plenk {
PLENK_EXCEPTION(PlenkException);           // general errors of the full backplane driver
PLENK_EXCEPTION(I2CException);             // the backplane's own I2C master
PLENK_EXCEPTION(OnChipFlashException);     // firmware update: words, files, verify
PLENK_EXCEPTION(OnChipFlashCsrException);  // firmware update: sector erase
}  // namespace plenk

#undef PLENK_EXCEPTION
