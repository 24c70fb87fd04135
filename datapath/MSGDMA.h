#pragma once

#include <chrono>
#include <memory>

#include "Logger.h"
#include "pcie/RegisterBlock.h"

namespace kaldo {

// The RX DMA dispatcher: writes received echo data into DDR4 on the sequencer's behalf. The
// driver only stops and resets it and switches its interrupt.
class MSGDMA {
public:
    MSGDMA(PCIDeviceBase* device, unsigned bar, uint64_t offset, std::chrono::milliseconds timeout,
           std::shared_ptr<velor::Logger> logger);
    // Stops and resets the dispatcher once more; errors go to the standard error stream.
    ~MSGDMA();
    MSGDMA(const MSGDMA&) = delete;
    MSGDMA& operator=(const MSGDMA&) = delete;

    void StopAndReset() const;
    void EnableInterrupt() const;
    void ClearInterrupt() const;
    // Status busy: a receive is in progress, from the sequencer's trigger of an entry until that
    // entry's transfer is launched.
    bool Busy() const;

private:
    std::chrono::milliseconds timeout;
    RegisterBlock registers;
    std::shared_ptr<velor::Logger> logger;
};

}  // namespace kaldo
