// Fuzzes the slave SPI programming engine with algorithm and data file bytes. An input is the
// algorithm file's size (4 bytes, little-endian), the algorithm file, then the data file. The
// engine runs against a port that answers from the data bytes and stops a run whose traffic
// exceeds a bound, so that slow inputs stay short; the engine's own limits must end every other
// run.
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>

#include "firmware/SspiEngine.h"

namespace {

constexpr uint64_t WIRE_BOUND = 1 << 20;

class FuzzPort : public kaldo::sspi::SspiPort {
public:
    explicit FuzzPort(std::span<const uint8_t> answers) : answers(answers) {}
    void StartTransaction() override {}
    void EndTransaction() override {}
    void Transmit(std::span<const uint8_t> bytes) override { Count(bytes.size()); }
    void Receive(std::span<uint8_t> bytes) override {
        Count(bytes.size());
        for (uint8_t& byte : bytes) {
            byte = answers.empty() ? 0 : answers[next++ % answers.size()];
        }
    }
    void Clock() override { Count(1); }
    void Sleep(uint64_t) override {}

private:
    void Count(size_t bytes) {
        wire += bytes;
        if (wire > WIRE_BOUND) throw std::runtime_error("wire bound");
    }
    std::span<const uint8_t> answers;
    uint64_t wire = 0;
    size_t next = 0;
};

const std::string& Directory() {
    static const std::string directory = [] {
        char pattern[] = "/tmp/sspifuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        return std::string(made);
    }();
    return directory;
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t declared = data[0] | data[1] << 8 | data[2] << 16 | uint32_t{data[3]} << 24;
    const size_t algorithmSize = std::min<size_t>(declared, size - 4);
    const uint8_t* algorithm = data + 4;
    const uint8_t* dataFile = algorithm + algorithmSize;
    const size_t dataSize = size - 4 - algorithmSize;
    const std::string sea = Directory() + "/a.sea";
    const std::string sed = Directory() + "/d.sed";
    Write(sea, algorithm, algorithmSize);
    Write(sed, dataFile, dataSize);
    static kaldo::sspi::SspiEngine engine;
    FuzzPort port({dataFile, dataSize});
    std::atomic<uint64_t> processed{0};
    std::atomic<uint64_t> total{0};
    try {
        const int result =
            engine.Run(sea.c_str(), dataSize > 0 ? sed.c_str() : "", port, processed, total);
        if (result > 0 || processed > total) {
            std::fprintf(stderr, "result %d processed %lu total %lu\n", result, processed.load(),
                         total.load());
            std::abort();
        }
    } catch (const std::runtime_error&) {
        // the port's bound
    }
    return 0;
}
