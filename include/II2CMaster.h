#pragma once

#include <cstddef>
#include <cstdint>

#include "OstrelExport.h"

// An object that runs I2C transactions. Addresses are 7-bit, right-aligned (bit 7 is ignored).
// Failures are thrown. There is deliberately no virtual destructor: an object is destroyed through
// its own type, never through this interface.
class OSTREL_EXPORT II2CMaster {
public:
    virtual void Write(uint8_t address, const uint8_t* data, size_t size) = 0;
    virtual void Read(uint8_t address, uint8_t* data, size_t size) = 0;
    virtual void WriteRead(uint8_t address, const uint8_t* writeData, size_t writeSize,
                           uint8_t* readData, size_t readSize) = 0;

protected:
    ~II2CMaster() = default;
};
