/*
 * Recalibrates the receive side of the transceiver channels strictly one after another through
 * their register windows. Each bus handover is a register write followed by a poll, so a channel
 * has finished before the next one is touched.
 */
#include "module/TransceiverReconfig.h"

#include "OstrelExceptions.h"
#include "module/JESD204BRegisters.h"
#include "pcie/Poll.h"

namespace kaldo {

TransceiverReconfig::TransceiverReconfig(PCIDeviceBase* device, unsigned bar, uint64_t offset,
                                         std::chrono::milliseconds timeout)
    : registers(device, bar, offset), timeout(timeout) {}

// `channel` is the register offset of the channel's window, not its index. The predicate turns
// true once `flag` reads 0.
void TransceiverReconfig::WaitWhileBusy(uint64_t channel, uint32_t flag) const {
    PollUntil<JESD204BException>([&] { return !(registers.Read(channel + xcvr::BUSY) & flag); },
                                 timeout, std::chrono::microseconds(1), "Recalibration error");
}

// Per channel: take the channel's configuration bus, enable RX calibration only, hand the bus
// to the calibration engine and wait for it to finish.
void TransceiverReconfig::Recalibrate() const {
    using namespace xcvr;
    for (uint64_t c = 0; c < CHANNELS; ++c) {
        const uint64_t base = c * CHANNEL_WINDOW;
        registers.Update(base + ARBITRATION, ARBITRATION_OWNER, ARBITRATION_REQUEST_USER);
        // The calibration enables below are changed only after the access flag has cleared, that
        // is, once the requested bus is available.
        WaitWhileBusy(base, BUSY_ACCESS);
        registers.ClearBits(base + CALIBRATION_ENABLES, CAL_BIT0);
        registers.SetBits(base + CALIBRATION_ENABLES, CAL_RX_ENABLE);
        registers.ClearBits(base + CALIBRATION_ENABLES, CAL_BIT5);
        registers.ClearBits(base + CALIBRATION_ENABLES, CAL_BIT6);
        registers.Update(base + ARBITRATION, ARBITRATION_OWNER, ARBITRATION_TO_CALIBRATION);
        WaitWhileBusy(base, BUSY_CALIBRATION);
    }
}

}  // namespace kaldo
