#pragma once

#include <stdexcept>

#include "OstrelExport.h"

// Errors of the module library, one class per component. Each carries only its message; what()
// returns it unchanged. Hosts catch them by type.

#define OSTREL_EXCEPTION(Name)                             \
    class OSTREL_EXPORT Name : public std::runtime_error { \
    public:                                                \
        using std::runtime_error::runtime_error;           \
    }

namespace velor {
OSTREL_EXCEPTION(OstrelException);
OSTREL_EXCEPTION(InvalidVersionException);
}  // namespace velor

namespace kaldo {
OSTREL_EXCEPTION(PCIDeviceException);
OSTREL_EXCEPTION(SPIException);
OSTREL_EXCEPTION(AFE58JD18Exception);
OSTREL_EXCEPTION(LMK04821Exception);
OSTREL_EXCEPTION(TGCControlException);
OSTREL_EXCEPTION(TXSubsystemException);
OSTREL_EXCEPTION(ValidationException);
OSTREL_EXCEPTION(JESD204BException);
OSTREL_EXCEPTION(MSGDMAException);
OSTREL_EXCEPTION(PCIDMAException);
OSTREL_EXCEPTION(I2CException);
OSTREL_EXCEPTION(UCDException);
OSTREL_EXCEPTION(EpcqControllerException);
}  // namespace kaldo

#undef OSTREL_EXCEPTION
