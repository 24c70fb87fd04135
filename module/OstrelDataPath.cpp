#include <fmt/format.h>
#include <fmt/ranges.h>

#include "module/Ostrel.h"

namespace velor {

void Ostrel::ScheduleReceive(size_t firing, size_t address, size_t length, uint32_t start,
                             uint32_t decimation, size_t rxMapId, const Callback& callback) {
    Trace(
        "Calling: 'ScheduleReceive' with params: firing = {} address = {} length = {} start = {} "
        "decimation = {} rxMapId = {} callback != nullptr = {}",
        firing, address, length, start, decimation, rxMapId, static_cast<bool>(callback));
    NotAvailable("ScheduleReceive");
}

void Ostrel::ClearScheduledReceive() {
    Trace("Calling: 'ClearScheduledReceive'");
    NotAvailable("ClearScheduledReceive");
}

void Ostrel::TransferRXBufferToHost(uint8_t* dstAddress, size_t length, size_t srcAddress,
                                    bool isGpu) {
    Trace(
        "Calling: 'TransferRXBufferToHost' with params: size_t(dstAddress) = {} length = {} "
        "srcAddress = {} isGpu = {}",
        reinterpret_cast<size_t>(dstAddress), length, srcAddress, isGpu);
    NotAvailable("TransferRXBufferToHost");
}

void Ostrel::ReleaseHostBuffer(uint8_t* /*dstAddress*/, size_t /*length*/, size_t /*srcAddress*/) {
    NotAvailable("ReleaseHostBuffer");
}

void Ostrel::ScheduleTransferRXBufferToHost(size_t firing, size_t idx, const Callback& callback) {
    Trace(
        "Calling: 'ScheduleTransferRXBufferToHost' with params: firing = {} idx = {} callback != "
        "nullptr = {}",
        firing, idx, static_cast<bool>(callback));
    NotAvailable("ScheduleTransferRXBufferToHost");
}

void Ostrel::PrepareTransferRXBufferToHost(size_t idx, uint8_t* dstAddress, size_t length,
                                           size_t srcAddress, bool isGpu) {
    Trace(
        "Calling: 'PrepareTransferRXBufferToHost' with params: idx = {} (size_t) dstAddress = {} "
        "length = {} srcAddress = {} isGpu = {}",
        idx, reinterpret_cast<size_t>(dstAddress), length, srcAddress, isGpu);
    NotAvailable("PrepareTransferRXBufferToHost");
}

void Ostrel::PrepareHostBuffer(uint8_t* dstAddress, size_t length, size_t srcAddress, bool isGpu) {
    Trace(
        "Calling: 'PrepareHostBuffer' with params: (size_t) dstAddress = {} length = {} srcAddress "
        "= {} isGpu = {}",
        reinterpret_cast<size_t>(dstAddress), length, srcAddress, isGpu);
    NotAvailable("PrepareHostBuffer");
}

void Ostrel::MarkEntriesAsReadyForReceive(uint16_t startEntry, uint16_t stopEntry) {
    Trace("Calling: 'MarkEntriesAsReadyForReceive' with params: startEntry = {} stopEntry = {}",
          startEntry, stopEntry);
    NotAvailable("MarkEntriesAsReadyForReceive");
}

void Ostrel::MarkEntriesAsReadyForTransfer(uint16_t startEntry, uint16_t stopEntry) {
    Trace("Calling: 'MarkEntriesAsReadyForTransfer' with params: startEntry = {} stopEntry = {}",
          startEntry, stopEntry);
    NotAvailable("MarkEntriesAsReadyForTransfer");
}

void Ostrel::RegisterReceiveOverflowCallback(const Callback& /*callback*/) {
    Trace("Calling: 'RegisterReceiveOverflowCallback'");
    NotAvailable("RegisterReceiveOverflowCallback");
}

void Ostrel::RegisterTransferOverflowCallback(const Callback& /*callback*/) {
    Trace("Calling: 'RegisterTransferOverflowCallback'");
    NotAvailable("RegisterTransferOverflowCallback");
}

void Ostrel::EnableWaitOnReceiveOverflow() {
    Trace("Calling: 'EnableWaitOnReceiveOverflow'");
    NotAvailable("EnableWaitOnReceiveOverflow");
}

void Ostrel::EnableWaitOnTransferOverflow() {
    Trace("Calling: 'EnableWaitOnTransferOverflow'");
    NotAvailable("EnableWaitOnTransferOverflow");
}

void Ostrel::SyncReceive() {
    Trace("Calling: 'SyncReceive'");
    NotAvailable("SyncReceive");
}

void Ostrel::SyncTransfer() {
    Trace("Calling: 'SyncTransfer'");
    NotAvailable("SyncTransfer");
}

void Ostrel::LockDMABuffer(uint8_t* address, size_t length, bool isGpu) {
    Trace("Calling: 'LockDMABuffer' with params: size_t(address) = {} length = {} isGpu = {}",
          reinterpret_cast<size_t>(address), length, isGpu);
    NotAvailable("LockDMABuffer");
}

void Ostrel::ReleaseDMABuffer(uint8_t* address) {
    Trace("Calling: 'ReleaseDMABuffer' with params: size_t(address) = {}",
          reinterpret_cast<size_t>(address));
    NotAvailable("ReleaseDMABuffer");
}

bool Ostrel::WaitForPendingTransfers() {
    Trace("Calling: 'WaitForPendingTransfers'");
    NotAvailable("WaitForPendingTransfers");
}

}  // namespace velor
