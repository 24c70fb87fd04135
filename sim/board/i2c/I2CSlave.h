#pragma once

#include <cstdint>

#include "sim/bus/SimExport.h"

namespace sim {

// A device on an I2C bus, answering at one 7-bit address. The bus calls it only while it is the
// addressed device: from the START (or repeated START) that carries its address to the STOP or to
// a repeated START for another address. Calls come from the host's register access, inside the
// fault handler and under the master core's lock: a device must not allocate nor block on
// anything but its own short lock.
class SIM_EXPORT I2CSlave {
public:
    virtual ~I2CSlave() = default;

    // A START with the device's address; `read` is the direction bit (1 = the master reads).
    // True acknowledges the address.
    virtual bool Start(bool read) = 0;
    // A byte the master sends in a write transfer. True acknowledges it.
    virtual bool Write(uint8_t byte) = 0;
    // The byte the device drives in a read transfer.
    virtual uint8_t Read() = 0;
    // The master's STOP: the transfer is over.
    virtual void Stop() = 0;
};

}  // namespace sim
