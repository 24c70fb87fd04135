/*
 * Keeps the memory's content in blocks held in a map and serves reads and writes of any alignment
 * from it. Read and Write check the range, take the lock, then walk the access one block at a
 * time. Block seeds a new block with the pattern, so a partial write leaves the bytes around it
 * reading as they did before the block existed.
 */
#include "sim/board/Ddr4.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// Copies words in host byte order, which agrees with the shifts in Read on a little-endian host.
void FillPattern(uint8_t* block, uint64_t firstWord, uint64_t bytes) {
    for (uint64_t i = 0; i < bytes / 4; ++i) {
        const uint32_t word = Ddr4::PatternWord(firstWord + i);
        std::memcpy(block + 4 * i, &word, 4);
    }
}

}  // namespace

void Ddr4::CheckRange(uint64_t address, size_t length) const {
    if (!Holds(address, length)) throw std::out_of_range("sim: access beyond the board's DDR4");
}

void Ddr4::SetSize(uint64_t bytes) {
    if (bytes == 0 || bytes % BLOCK != 0 || bytes > SIZE) {
        throw std::invalid_argument("sim: DDR4 size must be a whole number of MiB up to 8 GiB");
    }
    std::lock_guard lock(mutex_);
    size_.store(bytes);
    // At 2 MiB the first key dropped is 2, so blocks 0 and 1 stay. Growing again later shows the
    // pattern in the dropped range.
    blocks_.erase(blocks_.lower_bound(bytes / BLOCK), blocks_.end());
}

uint8_t* Ddr4::Block(uint64_t index) {
    auto& block = blocks_[index];
    if (!block) {
        block = std::make_unique<uint8_t[]>(BLOCK);
        FillPattern(block.get(), index * BLOCK / 4, BLOCK);
    }
    return block.get();
}

void Ddr4::Write(uint64_t address, const void* data, size_t length) {
    CheckRange(address, length);
    std::lock_guard lock(mutex_);
    const auto* from = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // Sixteen bytes at 0xFFFF8 go as 8 at the end of block 0 and 8 at the start of block 1.
        const uint64_t offset = address % BLOCK;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, BLOCK - offset));
        std::memcpy(Block(address / BLOCK) + offset, from, piece);
        address += piece;
        from += piece;
        length -= piece;
    }
}

// Unwritten blocks are read from the pattern without being made.
void Ddr4::Read(uint64_t address, void* data, size_t length) const {
    CheckRange(address, length);
    std::lock_guard lock(mutex_);
    auto* to = static_cast<uint8_t*>(data);
    while (length > 0) {
        const uint64_t offset = address % BLOCK;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, BLOCK - offset));
        if (auto it = blocks_.find(address / BLOCK); it != blocks_.end()) {
            std::memcpy(to, it->second.get() + offset, piece);
        } else {
            // Byte-exact pattern for any alignment: build the words around the piece.
            for (size_t i = 0; i < piece; ++i) {
                // Byte address 1025 lies in word 256 (0x100) and takes its byte 1, which is 0x01.
                const uint64_t byteAddress = address + i;
                const uint32_t word = PatternWord(byteAddress / 4);
                to[i] = static_cast<uint8_t>(word >> (8 * (byteAddress % 4)));
            }
        }
        address += piece;
        to += piece;
        length -= piece;
    }
}

}  // namespace sim
