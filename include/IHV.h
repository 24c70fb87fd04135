#pragma once

#include <cstdint>

#include "II2CMaster.h"
#include "Logger.h"
#include "OstrelExport.h"

// A high-voltage transmit supply with two rails, HVP and HVM, reached over an I2C master. Created
// by GetVoltrim or GetAmpora, owned by the host and deleted through this interface. The object
// keeps the I2C master without owning it: the master must outlive the object.
class OSTREL_EXPORT IHV {
public:
    virtual ~IHV() = default;
    // Sets both rails to `voltage` volts.
    virtual void SetVoltage(uint8_t voltage) = 0;
    virtual uint8_t GetVoltage() = 0;
    virtual float GetMeasuredHVPVoltage() = 0;
    virtual float GetMeasuredHVMVoltage() = 0;
    virtual void EnableHV() = 0;
    virtual void DisableHV() = 0;
};

// Factories of the two HV libraries, for hosts that look them up with dlsym. The driver takes sole
// ownership of `logger` and deletes it with itself (also when the factory throws).
using GetHVFunction = IHV* (*)(II2CMaster* master, velor::Logger* logger);

extern "C" {
OSTREL_EXPORT IHV* GetVoltrim(II2CMaster* master, velor::Logger* logger);  // libVoltrim.so
OSTREL_EXPORT IHV* GetAmpora(II2CMaster* master, velor::Logger* logger);   // libAmpora.so
}
