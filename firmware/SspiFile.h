#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace kaldo::sspi {

// One programming file, read byte by byte from its start. Only regular files are taken, and only
// the bytes present when the file was opened are read: a device node or a file that grows during
// the update cannot make a read endless. Every byte read adds one to the update's byte count.
class SspiFile {
public:
    SspiFile() = default;
    ~SspiFile() { Close(); }
    SspiFile(const SspiFile&) = delete;
    SspiFile& operator=(const SspiFile&) = delete;

    bool Open(const char* name, std::atomic<uint64_t>& processed);
    void Close();
    bool IsOpen() const { return file != nullptr; }
    uint64_t Size() const { return size; }
    uint64_t Position() const { return position; }

    // The next byte, or -1 at the end of the file or on a read error.
    int Get();
    // Back to the first byte; the byte count starts again from 0.
    bool Rewind();
    // Reads and drops `count` bytes; false when the file ends first.
    bool Skip(uint64_t count);

private:
    FILE* file = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
    std::atomic<uint64_t>* processed = nullptr;
};

// A number of the programming files: groups of 7 bits, least significant group first, each byte
// with bit 7 set followed by another group. At most nine groups (63 bits); -1 for a longer number
// or one cut off by the end of its source.
template <class NextByte>
int64_t ReadNumber(NextByte&& next) {
    constexpr unsigned MAX_GROUPS = 9;
    uint64_t value = 0;
    for (unsigned group = 0; group < MAX_GROUPS; ++group) {
        const int byte = next();
        if (byte < 0) return -1;
        value |= static_cast<uint64_t>(byte & 0x7F) << (7 * group);
        if ((byte & 0x80) == 0) return static_cast<int64_t>(value);
    }
    return -1;
}

}  // namespace kaldo::sspi
