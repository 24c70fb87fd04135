#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "firmware/SspiFile.h"

namespace kaldo::sspi {

// The data file of a slave SPI programming job: one data set, or a table of up to 16 data sets
// found by their identifier byte, each stored as is or compressed. Reads go forward through the
// file; going back to an earlier offset rewinds it. The read positions of the five data sets
// used last are remembered, so that returning to one continues where it stopped.
class SspiData {
public:
    static constexpr size_t MAX_SETS = 16;
    static constexpr size_t REMEMBERED = 5;

    // Opens the file, adds its size to `total` and reads its header: false when it cannot be
    // opened or is not valid.
    bool Open(const char* name, std::atomic<uint64_t>& processed, std::atomic<uint64_t>& total);
    void Close();
    bool IsOpen() const { return file.IsOpen(); }
    uint64_t Size() const { return file.Size(); }

    // Back to the start of the file; every remembered position is forgotten.
    bool Reset();
    // Starts a transfer of `bytes` bytes from data set `id`; in a compressed set the transfer is
    // one frame. False when there is no such data set or its frame header is not valid.
    bool Begin(uint8_t id, uint64_t bytes);
    // The next bytes of the transfer begun; false when the data run out or are not valid.
    bool Read(std::span<uint8_t> out);

private:
    // Where a data set lies: `start` is the file offset of its first byte (after the two bytes
    // that lead each set of a table, which are skipped).
    struct DataSet {
        uint8_t id = 0;
        uint64_t start = 0;
        uint64_t length = 0;
        bool compressed = false;
        bool framed = false;  // a set of a table: two leading bytes, four trailing ones
    };
    struct Place {
        int set = -1;  // -1: slot free
        uint64_t position = 0;
        uint64_t remaining = 0;
        uint64_t age = 0;
    };
    enum class Frame { STORED, RUNS };

    bool ReadHeader();
    bool ReadTable();
    int Find(uint8_t id) const;
    bool Select(int set);
    void Remember();
    bool SeekTo(uint64_t position);
    int RawByte();
    int64_t RawNumber();
    int NextByte();

    SspiFile file;
    std::array<DataSet, MAX_SETS> sets{};
    size_t setCount = 0;
    bool single = false;  // one data set, whatever identifier is asked for
    std::array<Place, REMEMBERED> places{};
    uint64_t uses = 0;
    int current = -1;
    uint64_t remaining = 0;  // bytes of the current set still in the file
    // Decompression of the transfer under way.
    Frame frame = Frame::STORED;
    uint8_t runValue = 0;
    uint64_t frameLeft = 0;
    uint64_t runLeft = 0;
};

}  // namespace kaldo::sspi
