#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Logger.h"
#include "pcie/RegisterBlock.h"

namespace kaldo {

// The PCIe write DMA engine: copies DDR4 into host memory along a descriptor table in host
// memory, one descriptor per physically contiguous piece of the destination. Tables are built
// once per (host buffer, source address) and launched as often as needed. Each table keeps its
// host buffer locked: a buffer is unlocked only when the last table that writes into it goes.
// A transfer program whose table goes is pointed at the disarmed table, which writes into no host
// memory.
class PCIDMA {
public:
    struct Table {
        uint64_t busAddress;
        uint64_t count;  // descriptors
        uint64_t bytes;  // what its descriptors write, from the host buffer's start
    };
    using Key = std::pair<uint64_t, uint64_t>;  // (host buffer address, engine source address)

    PCIDMA(PCIDeviceBase* device, unsigned bar, uint64_t offset, std::chrono::milliseconds timeout,
           std::shared_ptr<velor::Logger> logger);
    PCIDMA(const PCIDMA&) = delete;
    PCIDMA& operator=(const PCIDMA&) = delete;

    Table PrepareWrite(void* host, uint64_t size, uint64_t source, bool isGpu);
    void StartWrite(void* host, uint64_t source);
    // Unlocks the table and, unless another table still writes into it, the host buffer.
    void ReleaseWrite(void* host, uint64_t source);
    // Tables that hold `host` locked (prepared, or left by a failed preparation).
    size_t HostBufferUsers(const void* host) const;
    // The tables (prepared, or left by a failed preparation) that write into host memory
    // [host, host + bytes).
    std::vector<Key> TablesInto(const void* host, uint64_t bytes) const;
    // Bus address of the table prepared for `key`; 0 when none is.
    uint64_t TableBusAddress(const Key& key) const;
    // Releases the tables of `keys` and unlocks their host buffers, keeping none locked.
    void ReleaseWrites(const std::vector<Key>& keys);
    // A table of one descriptor that the engine refuses (a descriptor error, nothing copied). An
    // engine that took it anyway would copy one word into the table's own status area: it never
    // writes host memory. Locked at the first call, kept until the device goes.
    Table DisarmedTable();
    bool HoldsTables() const { return !tableAddresses.empty() || disarmed.count != 0; }
    // Reads WR_FIFO_COUNT and logs it at DEBUG; true while descriptors are not yet completed.
    bool HasPendingWrites() const;

private:
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };

    RegisterBlock window;  // its device also locks the tables and host buffers
    std::chrono::milliseconds timeout;
    std::shared_ptr<velor::Logger> logger;
    std::unordered_map<Key, Table, KeyHash> preparedTables;
    std::unordered_map<Key, uint64_t, KeyHash> tableAddresses;
    std::unordered_set<Key, KeyHash> hostHolders;  // keys whose host buffer lock succeeded
    Table disarmed{0, 0, 0};
};

}  // namespace kaldo
