#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Writes algorithm and data files of the slave SPI embedded format, for the simulated board's TX
// FPGAs, the tests and the fuzzer's seeds.
namespace sspiwriter {

using Bytes = std::vector<uint8_t>;

// A number in groups of 7 bits, least significant first, bit 7 set on all groups but the last.
void PutNumber(Bytes& out, uint64_t value);

struct Header {
    std::string comment = "TX FPGA configuration";
    std::array<uint8_t, 3> version{1, 0, 0};
    uint8_t nesting = 3;
    uint8_t channel = 0;
    // The two sum bytes; the true sum of the header when not given.
    std::optional<std::array<uint8_t, 2>> sum;
};

// An algorithm file built operation by operation.
class Algorithm {
public:
    Algorithm& Comment(const std::string& text);
    Algorithm& StartTransaction();
    Algorithm& EndTransaction();
    // 0x12: `bits` bits of `bytes` sent (bits 0: all of them).
    Algorithm& Transmit(const Bytes& bytes, uint64_t bits = 0);
    Algorithm& TransmitSet(uint64_t bits, uint8_t code = 0x27);  // 0x27 or 0x25
    // 0x13: `bits` bits received and compared with `expected`, under `mask` when given.
    Algorithm& Receive(const Bytes& expected, const Bytes& mask = {}, uint64_t bits = 0);
    Algorithm& ReceiveSet(uint64_t bits, uint8_t code = 0x27, const Bytes& mask = {});
    // One command frame: chip select, the bytes, chip select released.
    Algorithm& Command(const Bytes& bytes);
    // A command whose answer of `expected.size()` bytes is compared under `mask`.
    Algorithm& Query(const Bytes& command, const Bytes& expected, const Bytes& mask = {});
    Algorithm& Clock(uint64_t count);
    Algorithm& Wait(uint64_t count);
    Algorithm& Sleep(uint64_t milliseconds);
    Algorithm& ResetData();
    Algorithm& Loop(uint64_t count);
    Algorithm& EndLoop();
    Algorithm& Repeat(uint64_t count);
    Algorithm& EndRepeat();
    Algorithm& Raw(const Bytes& bytes);
    Algorithm& End();

    // The file: the header, then the operations.
    Bytes File(const Header& header = {}) const;
    const Bytes& Operations() const { return ops; }

private:
    Algorithm& Code(uint8_t code, std::optional<uint64_t> number = {});

    Bytes ops;
};

// Compressed form of a transfer's bytes: a frame header (0 stored, 1 runs of 0xFF, 2 runs of
// 0x00), then the bytes, each run byte followed by its count.
Bytes CompressFrame(const Bytes& frame);

struct DataSet {
    DataSet(uint8_t id, Bytes data, bool compressed = false, size_t frameBytes = 16)
        : id(id), data(std::move(data)), compressed(compressed), frameBytes(frameBytes) {}

    uint8_t id;
    Bytes data;
    bool compressed = false;
    size_t frameBytes = 16;  // transfer size, for compression
};

// A data file of one data set, or of a table of data sets.
Bytes SingleDataFile(const DataSet& set, const std::string& comment = "");
Bytes TableDataFile(const std::vector<DataSet>& sets, const std::string& comment = "");

// The programming job of a TX FPGA: read and check its ID (data set 4, with a mask), enable
// configuration and check the status under a mask, erase and wait, program every page of
// `image` (data set 0x27) waiting after each, rewind the data file and verify every page, program
// the done bit, leave configuration and refresh.
struct Job {
    Job(Bytes image, bool compressed = true) : image(std::move(image)), compressed(compressed) {}

    Bytes image;  // a whole number of 16-byte pages
    bool compressed = true;
    uint32_t idCode = 0x012B9043;
    uint64_t busyTries = 1000;
    Header header;
};

struct Files {
    Bytes algorithm;
    Bytes data;
};

Files ProgrammingFiles(const Job& job);

// An image of `pages` pages with stretches of 0xFF and 0x00, as bitstreams have.
Bytes TestImage(size_t pages, uint32_t seed = 1);

void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace sspiwriter
