/*
 * Moves received data from the board's DDR4 into host memory, either at once or under control of
 * the sequencer. A sequencer entry describes one receive and may name a transfer program by index;
 * the program holds the bus address and count of a DMA table that pcieDma built for a pair of host
 * and DDR4 addresses. The Prepare methods build tables and the Schedule methods fill entries,
 * while callbacks wait in queues by interrupt source. Teardown runs backwards: programs are
 * pointed at the disarmed table, then tables are released, then host memory is unlocked.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

#include "OstrelExceptions.h"
#include "datapath/PCIDMARegisters.h"
#include "module/Ostrel.h"
#include "pcie/Poll.h"
#include "transmit/SequencerRegisters.h"

namespace velor {

using namespace kaldo;
namespace seq = kaldo::sequencer;

namespace {

// Callback queues by interrupt source.
constexpr size_t TRANSFER_DONE = 0;
constexpr size_t RECEIVE_DONE = 1;
constexpr size_t RECEIVE_OVERFLOW = 5;
constexpr size_t TRANSFER_OVERFLOW = 6;

// An entry beyond the table would land in the transfer programs behind it.
void CheckEntry(size_t firing) {
    if (firing >= seq::ENTRIES) {
        throw ValidationException(
            fmt::format("Exceeded maximum sequencer entry of {}: {}", seq::ENTRIES - 1, firing));
    }
}

// A value wider than its field of the entry would land elsewhere: an address above 4 GiB on
// other data, 65536 rows as none, map id 128 as map 0.
void CheckField(const char* what, size_t value, size_t maximum) {
    if (value > maximum) {
        throw ValidationException(
            fmt::format("Exceeded maximum {} of {}: {}", what, maximum, value));
    }
}

}  // namespace

// Fills the receive half of one entry; the transfer half belongs to
// ScheduleTransferRXBufferToHost, and since both share WORD_RX_MAP, each updates only its own bits
// there. start and decimation go to the same two registers whichever firing is given, not into the
// entry.
void Ostrel::ScheduleReceive(size_t firing, size_t address, size_t length, uint32_t start,
                             uint32_t decimation, size_t rxMapId, const Callback& callback) {
    Trace(
        "Calling: 'ScheduleReceive' with params: firing = {} address = {} length = {} start = {} "
        "decimation = {} rxMapId = {} callback != nullptr = {}",
        firing, address, length, start, decimation, rxMapId, static_cast<bool>(callback));
    // All checks come before the first write, so a rejected call leaves the entry as it was.
    CheckEntry(firing);
    CheckField("receive address", address, UINT32_MAX);
    // The constant is the field's mask in place, so shifting it down gives the largest value that
    // fits: 65535 for the length, and likewise 127 for the map id below. A length of 2048 is then
    // stored as 0x08000000.
    CheckField("receive length", length, seq::RX_LENGTH >> 16);
    CheckField("RX map id", rxMapId, (seq::RX_MAP >> 12));
    rxStartRegister.Write(0, start);
    rxDecimationRegister.Write(0, decimation);
    const auto entry = static_cast<uint32_t>(firing);
    sequencer.WriteEntry(entry, seq::WORD_RX_ADDRESS, static_cast<uint32_t>(address));
    sequencer.UpdateEntry(entry, seq::WORD_RX_LENGTH, seq::RX_LENGTH,
                          static_cast<uint32_t>(length) << 16);
    // Without a callback the interrupt bit is cleared, so an entry used again does not keep
    // raising the interrupt its former use asked for.
    sequencer.UpdateEntry(entry, seq::WORD_RX_CONTROL, seq::RX_INTERRUPT,
                          callback ? seq::RX_INTERRUPT : 0);
    sequencer.UpdateEntry(entry, seq::WORD_RX_MAP, seq::RX_MAP,
                          static_cast<uint32_t>(rxMapId) << 12);
    // Queued last, so that a write that throws leaves no callback behind for a half-filled entry.
    if (callback) callbackQueues.Append(RECEIVE_DONE, callback);
}

// Switches off receive and transfer in the whole table but leaves addresses, lengths, map ids,
// transfer programs and queued callbacks in place. Marking all entries ready afterwards clears the
// way for the next schedule.
void Ostrel::ClearScheduledReceive() {
    Trace("Calling: 'ClearScheduledReceive'");
    for (uint32_t entry = 0; entry < seq::ENTRIES; ++entry) {
        sequencer.UpdateEntry(entry, seq::WORD_RX_CONTROL, seq::RX_FLAGS, 0);
        sequencer.UpdateEntry(entry, seq::WORD_RX_MAP, seq::TRANSFER_ENABLE, 0);
    }
    sequencer.SetReady(seq::RECEIVE_READY, 0, seq::ENTRIES - 1);
    sequencer.SetReady(seq::TRANSFER_READY, 0, seq::ENTRIES - 1);
}

// The direct way, without the sequencer: builds the table and starts it at once. srcAddress counts
// from the start of DDR4, and both calls must add the same base, because the address pair is what
// finds the table again.
void Ostrel::TransferRXBufferToHost(uint8_t* dstAddress, size_t length, size_t srcAddress,
                                    bool isGpu) {
    Trace(
        "Calling: 'TransferRXBufferToHost' with params: size_t(dstAddress) = {} length = {} "
        "srcAddress = {} isGpu = {}",
        reinterpret_cast<size_t>(dstAddress), length, srcAddress, isGpu);
    pcieDma.PrepareWrite(dstAddress, length, srcAddress + pcidma::DDR4_BASE, isGpu);
    pcieDma.StartWrite(dstAddress, srcAddress + pcidma::DDR4_BASE);
}

void Ostrel::ReleaseHostBuffer(uint8_t* dstAddress, size_t /*length*/, size_t srcAddress) {
    // The key must be formed as in PrepareWrite, with DDR4_BASE added; the length is no part of
    // it.
    const PCIDMA::Key key{reinterpret_cast<uint64_t>(dstAddress), srcAddress + pcidma::DDR4_BASE};
    DisarmPrograms({key});
    pcieDma.ReleaseWrite(dstAddress, key.second);
}

// The sequencer may replay a transfer program at any time, also after a restart that did not
// program it again: before a table goes, every program that launches it launches the disarmed
// table instead, which writes into no host memory. A program is only ever written once the
// disarmed table exists, so this locks nothing and cannot fail for want of memory.
void Ostrel::DisarmPrograms(const std::vector<PCIDMA::Key>& keys) {
    std::vector<uint64_t> tables;
    for (const PCIDMA::Key& key : keys) {
        // A zero address means that no table exists for the key, so there is nothing to look for
        // in the programs.
        if (const uint64_t table = pcieDma.TableBusAddress(key); table != 0)
            tables.push_back(table);
    }
    const std::vector<uint32_t> programs = sequencer.ProgramsLaunching(tables);
    if (programs.empty()) return;
    const PCIDMA::Table disarmed = pcieDma.DisarmedTable();
    for (const uint32_t idx : programs)
        sequencer.WriteTransferProgram(idx, disarmed.busAddress, disarmed.count);
}

// Links an entry to transfer program idx, which PrepareTransferRXBufferToHost fills. The entry
// stores only the index, so writing the program anew redirects every entry that names it.
void Ostrel::ScheduleTransferRXBufferToHost(size_t firing, size_t idx, const Callback& callback) {
    Trace(
        "Calling: 'ScheduleTransferRXBufferToHost' with params: firing = {} idx = {} callback != "
        "nullptr = {}",
        firing, idx, static_cast<bool>(callback));
    CheckEntry(firing);
    const auto entry = static_cast<uint32_t>(firing);
    // The index goes into the top eight bits, 3 becoming 0x03000000. It is written before the
    // enable bit, so the entry is never enabled here with the index of an earlier use.
    sequencer.UpdateEntry(entry, seq::WORD_RX_MAP, seq::TRANSFER_INDEX,
                          static_cast<uint32_t>(idx % 256) << 24);
    sequencer.UpdateEntry(entry, seq::WORD_RX_MAP, seq::TRANSFER_ENABLE, seq::TRANSFER_ENABLE);
    if (callback) callbackQueues.Append(TRANSFER_DONE, callback);
}

void Ostrel::PrepareTransferRXBufferToHost(size_t idx, uint8_t* dstAddress, size_t length,
                                           size_t srcAddress, bool isGpu) {
    Trace(
        "Calling: 'PrepareTransferRXBufferToHost' with params: idx = {} (size_t) dstAddress = {} "
        "length = {} srcAddress = {} isGpu = {}",
        idx, reinterpret_cast<size_t>(dstAddress), length, srcAddress, isGpu);
    if (idx >= seq::TRANSFER_PROGRAM_COUNT) {
        throw ValidationException(
            fmt::format("Exceeded number of unique transfer indexes: {}", idx));
    }
    // The table must exist first, since the program written below consists of its bus address and
    // count.
    const PCIDMA::Table table =
        pcieDma.PrepareWrite(dstAddress, length, srcAddress + pcidma::DDR4_BASE, isGpu);
    pcieDma.DisarmedTable();  // in place before any program can need it
    sequencer.WriteTransferProgram(static_cast<uint32_t>(idx), table.busAddress, table.count);
}

// Builds the table ahead of time without starting it or tying it to a program. The returned table
// can be dropped because pcieDma keeps it under its address pair until ReleaseHostBuffer or
// ReleaseDMABuffer.
void Ostrel::PrepareHostBuffer(uint8_t* dstAddress, size_t length, size_t srcAddress, bool isGpu) {
    Trace(
        "Calling: 'PrepareHostBuffer' with params: (size_t) dstAddress = {} length = {} srcAddress "
        "= {} isGpu = {}",
        reinterpret_cast<size_t>(dstAddress), length, srcAddress, isGpu);
    pcieDma.PrepareWrite(dstAddress, length, srcAddress + pcidma::DDR4_BASE, isGpu);
}

// stopEntry is the last entry marked, not one past it: ClearScheduledReceive passes 0 and ENTRIES
// - 1 for the whole table.
void Ostrel::MarkEntriesAsReadyForReceive(uint16_t startEntry, uint16_t stopEntry) {
    Trace("Calling: 'MarkEntriesAsReadyForReceive' with params: startEntry = {} stopEntry = {}",
          startEntry, stopEntry);
    sequencer.SetReady(seq::RECEIVE_READY, startEntry, stopEntry);
}

void Ostrel::MarkEntriesAsReadyForTransfer(uint16_t startEntry, uint16_t stopEntry) {
    Trace("Calling: 'MarkEntriesAsReadyForTransfer' with params: startEntry = {} stopEntry = {}",
          startEntry, stopEntry);
    sequencer.SetReady(seq::TRANSFER_READY, startEntry, stopEntry);
}

// Each call adds to the queue rather than replacing an earlier callback; an empty one is ignored.
void Ostrel::RegisterReceiveOverflowCallback(const Callback& callback) {
    Trace("Calling: 'RegisterReceiveOverflowCallback'");
    if (callback) callbackQueues.Append(RECEIVE_OVERFLOW, callback);
}

void Ostrel::RegisterTransferOverflowCallback(const Callback& callback) {
    Trace("Calling: 'RegisterTransferOverflowCallback'");
    if (callback) callbackQueues.Append(TRANSFER_OVERFLOW, callback);
}

void Ostrel::EnableWaitOnReceiveOverflow() {
    Trace("Calling: 'EnableWaitOnReceiveOverflow'");
    // SetMode takes the bits to change and then their new values, so passing the same constant
    // twice sets the bit and leaves the other modes alone.
    sequencer.SetMode(seq::MODE_WAIT_RECEIVE_OVERFLOW, seq::MODE_WAIT_RECEIVE_OVERFLOW);
}

void Ostrel::EnableWaitOnTransferOverflow() {
    Trace("Calling: 'EnableWaitOnTransferOverflow'");
    sequencer.SetMode(seq::MODE_WAIT_TRANSFER_OVERFLOW, seq::MODE_WAIT_TRANSFER_OVERFLOW);
}

void Ostrel::SyncReceive() {
    Trace("Calling: 'SyncReceive'");
    sequencer.SetCommand(seq::COMMAND_RECEIVE_SYNC);
}

void Ostrel::SyncTransfer() {
    Trace("Calling: 'SyncTransfer'");
    sequencer.SetCommand(seq::COMMAND_TRANSFER_SYNC);
}

void Ostrel::LockDMABuffer(uint8_t* address, size_t length, bool isGpu) {
    Trace("Calling: 'LockDMABuffer' with params: size_t(address) = {} length = {} isGpu = {}",
          reinterpret_cast<size_t>(address), length, isGpu);
    device.LockScatterGatherBuffer(address, length, isGpu);
}

void Ostrel::ReleaseDMABuffer(uint8_t* address) {
    Trace("Calling: 'ReleaseDMABuffer' with params: size_t(address) = {}",
          reinterpret_cast<size_t>(address));
    // The locked size is looked up by start address, so pass the address given to LockDMABuffer.
    // Zero means nothing is locked there, and the call ends without effect.
    const uint64_t bytes = device.LockedBytes(address);
    if (bytes == 0) return;
    // Collects every table that writes anywhere into the buffer, not just one starting at its
    // first byte. Unlocking comes last, since until then a table could still direct the engine
    // into this memory.
    const std::vector<PCIDMA::Key> transfers = pcieDma.TablesInto(address, bytes);
    DisarmPrograms(transfers);
    pcieDma.ReleaseWrites(transfers);
    device.UnlockBuffer(address);
}

// After TriggerStop the sequencer still finishes the entry it has triggered and launches that
// entry's transfer afterwards; the dispatcher is busy until then. Its status is read before the
// engine's count, so that a launch between the two reads shows in the count.
bool Ostrel::TransfersSettled() const {
    const bool entryInProgress = rxDmaDispatcher.Busy();
    const bool pending = pcieDma.HasPendingWrites();
    return !entryInProgress && !pending;
}

// Only waits and stops nothing, so call TriggerStop first; otherwise new entries can keep the
// dispatcher busy until the timeout. Success returns false, and running out of time throws.
bool Ostrel::WaitForPendingTransfers() {
    Trace("Calling: 'WaitForPendingTransfers'");
    PollUntil<OstrelException>([this] { return TransfersSettled(); }, initTimeout,
                               std::chrono::milliseconds(10), "WaitFotPendingTransfers timeout.");
    return false;
}

}  // namespace velor
