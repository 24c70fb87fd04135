/*
 * Runs a host-memory descriptor table inside the register write that launches it. OnWrite acts on
 * WR_LAST_PTR alone and takes the table address from the values stored earlier, so the host must
 * write the address first. RunTable then resolves each bus address through busToHost_ and copies
 * out of ddr4_. A stalled engine only adds to pending_, which OnRead shows as the FIFO count.
 */
#include "sim/cores/PCIDMA.h"

#include <cstring>

#include "datapath/PCIDMARegisters.h"
#include "sim/Ddr4.h"
#include "sim/FaultRecord.h"

namespace sim {

namespace {

using namespace kaldo::pcidma;

constexpr uint32_t ALL_BITS = 0xFFFFFFFF;
constexpr uint32_t BASE = WR_TABLE_LO;  // the window starts at the first engine register

constexpr RegisterRow REGISTERS[] = {
    {WR_TABLE_LO - BASE, 0, ALL_BITS},     {WR_TABLE_HI - BASE, 0, ALL_BITS},
    {WR_FIFO_ADDR_LO - BASE, 0, ALL_BITS}, {WR_FIFO_ADDR_HI - BASE, 0, ALL_BITS},
    {WR_LAST_PTR - BASE, 0, ALL_BITS},     {WR_TABLE_SIZE - BASE, 0, ALL_BITS},
    {WR_FIFO_COUNT - BASE, 0, 0},
};

struct Descriptor {
    uint64_t source;
    uint64_t destination;
    uint64_t length;
};

// Words 0 and 1 are the source, 2 and 3 the destination, low half first; the length field counts
// 32-bit words, so 256 gives 1024 bytes.
Descriptor Decode(const uint8_t* bytes) {
    uint32_t words[5];
    std::memcpy(words, bytes, sizeof words);
    return {uint64_t{words[1]} << 32 | words[0], uint64_t{words[3]} << 32 | words[2],
            4ull * (words[4] & DESCRIPTOR_WORDS_MASK)};
}

}  // namespace

PCIDMA::PCIDMA(uint32_t bar, uint64_t base, Ddr4& ddr4, BusToHost busToHost, FaultRecord& faults)
    : RegisterFile(bar, base, WINDOW, REGISTERS),
      ddr4_(ddr4),
      busToHost_(std::move(busToHost)),
      faults_(faults) {}

void PCIDMA::SetStalled(bool stalled) {
    stalled_.store(stalled);
}

uint64_t PCIDMA::TablesRun() const {
    return tablesRun_.load();
}

uint64_t PCIDMA::DescriptorErrors() const {
    return descriptorErrors_.load();
}

uint32_t PCIDMA::OnRead(uint32_t reg, uint32_t stored) const {
    return reg == WR_FIFO_COUNT - BASE ? (pending_ & WR_FIFO_COUNT_MASK) : stored;
}

void PCIDMA::OnWrite(uint32_t reg, uint32_t written, uint32_t /*lanes*/) {
    if (reg != WR_LAST_PTR - BASE) return;
    const uint64_t table = uint64_t{Stored(WR_TABLE_HI - BASE)} << 32 | Stored(WR_TABLE_LO - BASE);
    ++tablesRun_;
    if (stalled_.load()) {
        faults_.Fire(BoardFault::PcieDmaStalled);
        // The register takes the index of the last descriptor, so a write of 3 leaves 4 pending.
        pending_ += written + 1;
        return;
    }
    RunTable(table, written + 1);
}

// Copies descriptor by descriptor, then raises the done flag in the table's status word.
void PCIDMA::RunTable(uint64_t tableBus, uint32_t count) {
    const uint64_t tableBytes = DESCRIPTORS + uint64_t{DESCRIPTOR_BYTES} * count;
    auto* table = static_cast<uint8_t*>(busToHost_(tableBus, tableBytes));
    // A refused table counts as one error and gets no done flag.
    if (table == nullptr || count > MAX_DESCRIPTORS) {
        ++descriptorErrors_;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const Descriptor d = Decode(table + DESCRIPTORS + uint64_t{DESCRIPTOR_BYTES} * i);
        void* host = busToHost_(d.destination, d.length);
        // A bad descriptor is counted and skipped; the others still run and the done flag is still
        // set.
        if (host == nullptr || d.source < DDR4_BASE) {
            ++descriptorErrors_;
            continue;
        }
        ddr4_.Read(d.source - DDR4_BASE, host, d.length);
    }
    // Read, changed and written back so that the other status bits survive.
    uint32_t status;
    std::memcpy(&status, table, sizeof status);
    status |= STATUS_DONE;
    std::memcpy(table, &status, sizeof status);
}

}  // namespace sim
