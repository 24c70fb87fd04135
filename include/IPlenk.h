#pragma once

#include <cstdint>

#include "II2CMaster.h"
#include "OstrelExport.h"

// A backplane board reached over an I2C master. Created by GetPlenkit or GetPlenkor, owned by the
// host and deleted through this interface. The object keeps the I2C master it was given without
// owning it: the master must outlive the object.
class OSTREL_EXPORT IPlenk {
public:
    virtual ~IPlenk() = default;
    // The backplane's own I2C bus; owned by this object.
    virtual II2CMaster* GetI2CMaster() = 0;
    virtual uint32_t GetFirmwareVersion() = 0;
    virtual void UpdateFirmware(const char* filename) = 0;
    // Percent (0 to 100) of the current update stage; may be read from another thread.
    virtual float GetUpdateFirmwareProgress() = 0;
    // Text of the current update stage (static storage); may be read from another thread.
    virtual const char* GetUpdateFirmwareStatus() = 0;
    virtual void WriteControlB1() = 0;
    virtual void WriteControlA1() = 0;
    virtual void WriteControlB2() = 0;
    virtual void WriteControlA2() = 0;
    virtual void DumpFlash(int sector, const char* filename) = 0;
};

// Factories of the two backplane libraries, for hosts that look them up with dlsym.
using GetPlenkFunction = IPlenk* (*)(II2CMaster* master);

extern "C" {
OSTREL_EXPORT IPlenk* GetPlenkit(II2CMaster* master);  // libPlenkit.so
OSTREL_EXPORT IPlenk* GetPlenkor(II2CMaster* master);  // libPlenkor.so
}
