#include "datapath/PCIDMA.h"

#include <fmt/format.h>

#include <functional>

#include "OstrelExceptions.h"
#include "datapath/PCIDMARegisters.h"
#include "pcie/PCIDeviceBase.h"
#include "pcie/Poll.h"

namespace kaldo {

using namespace pcidma;

namespace {

// The table lives in host memory that the engine writes: every access must go to memory.
volatile uint32_t* TableWord(uint64_t tableUser, uint64_t byteOffset) {
    return reinterpret_cast<volatile uint32_t*>(tableUser + byteOffset);
}

// The disarmed table: its one descriptor carries an identifier that is not its index, which the
// engine refuses. Were it taken, it would copy one word of DDR4 into a spare word of the table's
// own status area.
constexpr uint64_t DISARMED_BYTES = 4096;
constexpr uint64_t DISARMED_SPARE = 0x100;
constexpr uint32_t DISARMED_ID = 1;

// The engine's done flag: an acquire load, so that the data the engine wrote before it is seen.
uint32_t LoadStatus(volatile uint32_t* status) {
    return __atomic_load_n(status, __ATOMIC_ACQUIRE);
}

}  // namespace

size_t PCIDMA::KeyHash::operator()(const Key& key) const {
    return std::hash<uint64_t>{}(key.first) ^
           (std::hash<uint64_t>{}(key.second) * 0x9E3779B97F4A7C15ull);
}

PCIDMA::PCIDMA(PCIDeviceBase* device, unsigned bar, uint64_t offset,
               std::chrono::milliseconds timeout, std::shared_ptr<velor::Logger> logger)
    : window(device, bar, offset), timeout(timeout), logger(std::move(logger)) {}

// A table prepared for fewer bytes than asked would copy only its own bytes and still report the
// transfer done: it serves only requests it covers.
PCIDMA::Table PCIDMA::PrepareWrite(void* host, uint64_t size, uint64_t source, bool isGpu) {
    const Key key{reinterpret_cast<uint64_t>(host), source};
    if (auto it = preparedTables.find(key); it != preparedTables.end()) {
        if (size > it->second.bytes) {
            throw PCIDMAException(fmt::format(
                "PCI DMA Write of {} bytes exceeds the {} bytes prepared for this buffer", size,
                it->second.bytes));
        }
        return it->second;
    }
    if (size == 0 || size % 4 != 0) throw PCIDMAException("Incorrect PCI DMA Write size");
    if (key.first % 4096 != 0) {
        throw PCIDMAException("PCI DMA Write destination address not aligned on 4096B boundary");
    }
    if (source % 4 != 0) throw PCIDMAException("Incorrect PCI DMA Write source address");
    // A failed earlier attempt for this key left its table locked: give it back before the new
    // one takes its place, or it would stay locked, unreachable, until the device goes.
    if (auto it = tableAddresses.find(key); it != tableAddresses.end()) {
        window.Device()->UnlockContiguousBuffer(it->second);
        tableAddresses.erase(it);
    }
    const ContiguousBuffer table =
        window.Device()->LockContiguousBuffer(TABLE_BYTES, TABLE_ALIGNMENT);
    tableAddresses[key] = table.userAddress;
    const std::vector<DmaPage> pages = window.Device()->LockScatterGatherBuffer(host, size, isGpu);
    hostHolders.insert(key);
    if (pages.size() > MAX_DESCRIPTORS) {
        throw PCIDMAException(
            fmt::format("Exceeded available number of descriptors. Requested {} available {}.",
                        pages.size(), MAX_DESCRIPTORS));
    }
    uint64_t running = source;
    for (size_t i = 0; i < pages.size(); ++i) {
        const DmaPage& page = pages[i];
        if (page.busAddress % 4096 != 0) {
            throw PCIDMAException("PCI DMA Write page address not aligned on 4096B boundary");
        }
        if (page.length > MAX_DESCRIPTOR_LENGTH)
            throw PCIDMAException("PCI DMA Write page size is too big");
        const uint64_t at = DESCRIPTORS + uint64_t{DESCRIPTOR_BYTES} * i;
        const uint32_t words[8] = {static_cast<uint32_t>(running),
                                   static_cast<uint32_t>(running >> 32),
                                   static_cast<uint32_t>(page.busAddress),
                                   static_cast<uint32_t>(page.busAddress >> 32),
                                   static_cast<uint32_t>(page.length / 4) |
                                       static_cast<uint32_t>(i % 128) << DESCRIPTOR_ID_SHIFT,
                                   0,
                                   0,
                                   0};
        for (uint32_t w = 0; w < 8; ++w) *TableWord(table.userAddress, at + 4 * w) = words[w];
        running += page.length;
    }
    *TableWord(table.userAddress, 0) = 0;
    const Table prepared{table.busAddress, pages.size(), running - source};
    preparedTables[key] = prepared;
    return prepared;
}

void PCIDMA::StartWrite(void* host, uint64_t source) {
    const Key key{reinterpret_cast<uint64_t>(host), source};
    auto it = preparedTables.find(key);
    if (it == preparedTables.end())
        throw PCIDMAException("Descriptor table not prepared for transfer");
    const Table& table = it->second;
    volatile uint32_t* status = TableWord(tableAddresses.at(key), 0);
    __atomic_fetch_and(status, ~STATUS_DONE, __ATOMIC_RELAXED);
    window.Write(WR_TABLE_HI, static_cast<uint32_t>(table.busAddress >> 32));
    window.Write(WR_TABLE_LO, static_cast<uint32_t>(table.busAddress));
    window.Write(WR_FIFO_ADDR_HI, 0);
    window.Write(WR_FIFO_ADDR_LO, DESCRIPTOR_FIFO);
    window.Write(WR_TABLE_SIZE, static_cast<uint32_t>(table.count - 1));
    window.Write(WR_LAST_PTR, static_cast<uint32_t>(table.count - 1));
    // The engine's done flag arrives in host memory: spin on it without sleeping.
    PollUntil<PCIDMAException>([&] { return (LoadStatus(status) & STATUS_DONE) != 0; }, timeout,
                               std::chrono::nanoseconds(0), "PCI DMA Write timeout");
}

// The host buffer stays locked while another table (another source address) writes into it:
// unlocking it would let that table's next launch write into memory the host may reuse.
void PCIDMA::ReleaseWrite(void* host, uint64_t source) {
    const Key key{reinterpret_cast<uint64_t>(host), source};
    const auto table = tableAddresses.find(key);
    window.Device()->UnlockContiguousBuffer(table != tableAddresses.end() ? table->second : 0);
    hostHolders.erase(key);
    if (const size_t others = HostBufferUsers(host); others != 0) {
        logger->log(
            velor::DEBUG,
            fmt::format("DMA buffer {:#x} stays locked: {} prepared transfers still use it.",
                        key.first, others));
    } else {
        window.Device()->UnlockBuffer(host);
    }
    tableAddresses.erase(key);
    preparedTables.erase(key);
}

std::vector<PCIDMA::Key> PCIDMA::TablesInto(const void* host, uint64_t bytes) const {
    const auto begin = reinterpret_cast<uint64_t>(host);
    std::vector<Key> keys;
    for (const auto& [key, user] : tableAddresses) {
        const auto prepared = preparedTables.find(key);
        const uint64_t written = prepared != preparedTables.end() ? prepared->second.bytes : 1;
        if (key.first < begin + bytes && begin < key.first + written) keys.push_back(key);
    }
    return keys;
}

uint64_t PCIDMA::TableBusAddress(const Key& key) const {
    const auto it = preparedTables.find(key);
    return it != preparedTables.end() ? it->second.busAddress : 0;
}

void PCIDMA::ReleaseWrites(const std::vector<Key>& keys) {
    for (const Key& key : keys) {
        if (const auto table = tableAddresses.find(key); table != tableAddresses.end()) {
            window.Device()->UnlockContiguousBuffer(table->second);
            tableAddresses.erase(table);
        }
        preparedTables.erase(key);
        hostHolders.erase(key);
    }
    for (const Key& key : keys) {
        auto* host = reinterpret_cast<void*>(key.first);
        if (HostBufferUsers(host) == 0) window.Device()->UnlockBuffer(host);
    }
}

PCIDMA::Table PCIDMA::DisarmedTable() {
    if (disarmed.count != 0) return disarmed;
    const ContiguousBuffer table =
        window.Device()->LockContiguousBuffer(DISARMED_BYTES, TABLE_ALIGNMENT);
    const uint64_t spare = table.busAddress + DISARMED_SPARE;
    const uint32_t words[8] = {static_cast<uint32_t>(DDR4_BASE),
                               static_cast<uint32_t>(DDR4_BASE >> 32),
                               static_cast<uint32_t>(spare),
                               static_cast<uint32_t>(spare >> 32),
                               1u | DISARMED_ID << DESCRIPTOR_ID_SHIFT,
                               0,
                               0,
                               0};
    for (uint32_t w = 0; w < 8; ++w) *TableWord(table.userAddress, DESCRIPTORS + 4 * w) = words[w];
    *TableWord(table.userAddress, 0) = 0;
    disarmed = {table.busAddress, 1, 0};
    return disarmed;
}

size_t PCIDMA::HostBufferUsers(const void* host) const {
    const auto address = reinterpret_cast<uint64_t>(host);
    size_t users = 0;
    for (const Key& key : hostHolders) users += key.first == address;
    return users;
}

bool PCIDMA::HasPendingWrites() const {
    const uint32_t count = window.Read(WR_FIFO_COUNT) & WR_FIFO_COUNT_MASK;
    logger->log(velor::DEBUG, fmt::format("regs->WR_FIFO_COUNT: {}", count));
    return count != 0;
}

}  // namespace kaldo
