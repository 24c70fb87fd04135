/*
 * Controls the receive dispatcher through its status and control registers, polling until a stop
 * or reset has taken effect.
 */
#include "datapath/MSGDMA.h"

#include <iostream>

#include "OstrelExceptions.h"
#include "datapath/MSGDMARegisters.h"
#include "pcie/Poll.h"

namespace kaldo {

using namespace msgdma;

namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{1};

}  // namespace

MSGDMA::MSGDMA(PCIDeviceBase* device, unsigned bar, uint64_t offset,
               std::chrono::milliseconds timeout, std::shared_ptr<velor::Logger> logger)
    : timeout(timeout), registers(device, bar, offset), logger(std::move(logger)) {}

MSGDMA::~MSGDMA() {
    // An exception leaving a destructor would end the program, so a timeout here is only printed.
    try {
        StopAndReset();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown exception." << std::endl;
    }
}

// The reset is requested only once the dispatcher reports stopped. Each wait has its own timeout,
// so the call can take about twice that; if either expires it throws and the pending interrupt is
// not cleared.
void MSGDMA::StopAndReset() const {
    registers.SetBits(CONTROL, CONTROL_STOP);
    PollUntil<MSGDMAException>([this] { return (registers.Read(STATUS) & STATUS_STOPPED) != 0; },
                               timeout, POLL_INTERVAL, "RXDMA dispatcher stop timeout");
    registers.SetBits(CONTROL, CONTROL_RESET);
    PollUntil<MSGDMAException>([this] { return (registers.Read(STATUS) & STATUS_RESETTING) == 0; },
                               timeout, POLL_INTERVAL, "RXDMA dispatcher reset timeout");
    ClearInterrupt();
}

void MSGDMA::EnableInterrupt() const {
    registers.SetBits(CONTROL, CONTROL_GLOBAL_IRQ_ENABLE);
}

void MSGDMA::ClearInterrupt() const {
    registers.SetBits(STATUS, STATUS_IRQ);
}

bool MSGDMA::Busy() const {
    return (registers.Read(STATUS) & STATUS_BUSY) != 0;
}

}  // namespace kaldo
