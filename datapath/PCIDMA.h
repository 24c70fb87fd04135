#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "pcie/RegisterBlock.h"

namespace kaldo {

// The PCIe write DMA engine: copies DDR4 into host memory along a descriptor table in host
// memory, one descriptor per physically contiguous piece of the destination. Tables are built
// once per (host buffer, source address) and launched as often as needed.
class PCIDMA {
public:
    struct Table {
        uint64_t busAddress;
        uint64_t count;  // descriptors
    };

    PCIDMA(PCIDeviceBase* device, unsigned bar, uint64_t offset, std::chrono::milliseconds timeout);
    PCIDMA(const PCIDMA&) = delete;
    PCIDMA& operator=(const PCIDMA&) = delete;

    Table PrepareWrite(void* host, uint64_t size, uint64_t source, bool isGpu);
    void StartWrite(void* host, uint64_t source);
    void ReleaseWrite(void* host, uint64_t source);
    bool HasPendingWrites() const;

private:
    using Key = std::pair<uint64_t, uint64_t>;
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };

    RegisterBlock window;  // its device also locks the tables and host buffers
    std::chrono::milliseconds timeout;
    std::unordered_map<Key, Table, KeyHash> preparedTables;
    std::unordered_map<Key, uint64_t, KeyHash> tableAddresses;
};

}  // namespace kaldo
