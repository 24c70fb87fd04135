#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "firmware/SspiData.h"
#include "firmware/SspiFile.h"
#include "firmware/SspiPort.h"

namespace kaldo::sspi {

// The slave SPI programming engine: checks the header of an algorithm file, then runs its
// operation codes, taking data from the data file, and turns them into transfers on a port.
// Every file is untrusted: the engine keeps inside its buffers and its work limits and ends a
// malformed file with a negative result.
class SspiEngine {
public:
    static constexpr size_t NAME_SIZE = 64;  // a name needs its terminating zero in here
    static constexpr size_t BODY_SIZE = 1024;
    static constexpr size_t MAX_NESTING = 3;
    static constexpr size_t MASK_SIZE = 1024;
    static constexpr size_t CHUNK = 1024;  // bytes moved per transfer call
    // Work limits of one run, far above what programming a small FPGA takes, so that no file can
    // keep an update going for ever: loop body runs, bytes on the wire, time asleep.
    static constexpr uint64_t MAX_BODY_RUNS = uint64_t{1} << 22;
    static constexpr uint64_t MAX_WIRE_BYTES = uint64_t{1} << 28;
    static constexpr uint64_t MAX_SLEEP_MS = 600000;

    // Runs one job: 0 when the algorithm reached its end marker, else the negative result. The
    // byte counts are the update's: `total` the sizes of both files, `processed` bytes read since
    // the last rewind of the data file. An empty or null data file name runs without data file.
    int Run(const char* algorithmName, const char* dataName, SspiPort& port,
            std::atomic<uint64_t>& processed, std::atomic<uint64_t>& total);

private:
    struct Frame {
        size_t pos = 0;
        size_t end = 0;
    };

    void Reset();
    int Open(const char* algorithmName, const char* dataName, std::atomic<uint64_t>& processed,
             std::atomic<uint64_t>& total);
    int CheckHeader(std::atomic<uint64_t>& processed, std::atomic<uint64_t>& total);
    int Execute();
    int Step(int code);
    int BitCount(int code);
    int DataCode(int source);
    bool Fill(int source, size_t count);
    bool Differs(size_t count, uint64_t offset, uint64_t bytes) const;
    int Mask();
    int Clock();
    int Sleep();
    int ResetData();
    int SkipComment();
    int Loop(int code);
    int Capture(uint8_t terminator, Frame& frame);
    int Skim(uint8_t terminator, bool copy);
    bool Keep(int byte, bool copy);
    int64_t KeepNumber(bool copy);
    bool KeepBytes(uint64_t count, bool copy);
    int RunBody(const Frame& frame);
    int Next();
    int64_t Number();

    std::array<char, NAME_SIZE> algorithmFile{};
    std::array<char, NAME_SIZE> dataFile{};
    SspiFile algorithm;
    SspiData data;
    SspiPort* port = nullptr;
    uint8_t channel = 0;
    // Loop bodies: the outermost is copied from the file, nested ones are ranges inside it.
    std::array<uint8_t, BODY_SIZE> body{};
    size_t bodyLength = 0;
    std::array<Frame, MAX_NESTING> frames{};
    size_t depth = 0;
    // The transaction under way.
    bool active = false;
    size_t activeDepth = 0;
    uint64_t bits = 0;
    bool receivePending = false;
    unsigned mismatches = 0;
    size_t maskBytes = 0;
    std::array<uint8_t, MASK_SIZE> mask{};
    std::array<uint8_t, CHUNK> expected{};
    std::array<uint8_t, CHUNK> received{};
    // Work done so far.
    uint64_t bodyRuns = 0;
    uint64_t wireBytes = 0;
    uint64_t sleptMs = 0;
};

}  // namespace kaldo::sspi
