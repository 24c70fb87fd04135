#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace sim {

// The board's DDR4 memory that received data lands in: sparse, 1 MiB blocks made when first
// written. A word never written reads as its own word index (byte address / 4), so every byte a
// transfer delivers can be checked against where it came from.
class Ddr4 {
public:
    static constexpr uint64_t SIZE = uint64_t{8} << 30;  // 8 GiB: the largest module fitted
    static constexpr uint64_t BLOCK = 1 << 20;

    // The memory fitted: a whole number of blocks up to SIZE (std::invalid_argument otherwise).
    // Content beyond a smaller size is dropped.
    void SetSize(uint64_t bytes);
    uint64_t Size() const { return size_.load(); }

    void Write(uint64_t address, const void* data, size_t length);
    void Read(uint64_t address, void* data, size_t length) const;
    static uint32_t PatternWord(uint64_t wordIndex) { return static_cast<uint32_t>(wordIndex); }
    // The range lies inside the memory fitted.
    bool Holds(uint64_t address, uint64_t length) const {
        const uint64_t size = size_.load();
        return address <= size && length <= size - address;
    }
    // Calls `fill` with the memory of [address, address + length) when the range lies inside one
    // block of DDR4 and is 2-byte aligned, so that a receive is written where it lands without a
    // copy; false (and no call) otherwise.
    template <class Fill>
    bool FillInPlace(uint64_t address, uint64_t length, Fill&& fill) {
        if (length == 0 || !Holds(address, length) || address % 2 != 0 ||
            address / BLOCK != (address + length - 1) / BLOCK) {
            return false;
        }
        std::lock_guard lock(mutex_);
        fill(Block(address / BLOCK) + address % BLOCK);
        return true;
    }

private:
    uint8_t* Block(uint64_t index);  // made on first use, with the pattern in it
    void CheckRange(uint64_t address, size_t length) const;

    std::atomic<uint64_t> size_{SIZE};
    mutable std::mutex mutex_;
    std::map<uint64_t, std::unique_ptr<uint8_t[]>> blocks_;
};

}  // namespace sim
