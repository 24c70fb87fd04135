// Main FPGA images as untrusted input: each input is written to a file and run through the
// module's UpdateFirmware on a simulated board whose flash answers at once. A file is either
// refused before the flash is touched, or ends as size / 4 words in the application area, read
// back right, with the factory image below it untouched. Anything else aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Ostrel.h"
#include "OstrelExceptions.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

namespace {

constexpr uint64_t APPLICATION = 0x1000000;  // flash byte address of the application area
constexpr uint64_t FACTORY_LAST = APPLICATION - 8;
const std::vector<uint32_t> FACTORY = {0x5EEDF00D, 0x0BADCAFE};

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "MainImageFuzzer: %s\n", what);
    std::abort();
}

uint8_t Reversed(uint8_t byte) {
    uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) reversed |= ((byte >> bit) & 1) << (7 - bit);
    return reversed;
}

std::vector<uint32_t> ExpectedWords(const uint8_t* data, size_t size) {
    std::vector<uint32_t> words(size / 4, 0);
    for (size_t i = 32; i < size; ++i) {
        words[(i - 32) / 4] |= uint32_t{Reversed(data[i])} << (8 * ((i - 32) % 4));
    }
    return words;
}

sim::Board& FreshBoard() {
    sim::Bus::Instance().Configure(1);
    return sim::Bus::Instance().GetBoard(0);
}

// One board and one module for the whole run; the image goes through a file of our own.
struct Bench {
    Bench() {
        sim::BoardTiming timing = board.Timing();
        timing.epcqStatusWrite = timing.epcqSectorErase = std::chrono::nanoseconds(0);
        board.SetTiming(timing);
        board.LoadEpcqFlash(0, FACTORY);
        board.LoadEpcqFlash(FACTORY_LAST, FACTORY);
        char pattern[] = "/tmp/main-image-XXXXXX";
        const int fd = mkstemp(pattern);
        Check(fd >= 0, "cannot make the image file");
        close(fd);
        file = pattern;
        module.reset(GetOstrel(0));
    }
    ~Bench() { std::remove(file.c_str()); }

    sim::Board& board = FreshBoard();
    std::string file;
    std::unique_ptr<IOstrel> module;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Bench bench;
    std::ofstream(bench.file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const uint64_t erasesBefore = bench.board.EpcqSectorErases(256);
    bool refused = false;
    try {
        bench.module->UpdateFirmware(bench.file.c_str());
    } catch (const kaldo::EpcqControllerException&) {
        refused = true;
    }
    Check(refused == (size < 32), "a file is refused exactly when it is shorter than its header");
    if (refused) {
        Check(bench.board.EpcqSectorErases(256) == erasesBefore, "a refused file erased flash");
        Check(std::string(bench.module->GetUpdateFirmwareStatus()) == "Reading firmware file",
              "a refused file left stage 0");
    } else {
        const std::vector<uint32_t> expected = ExpectedWords(data, size);
        std::vector<uint32_t> content = bench.board.EpcqFlashWords(APPLICATION, size / 4 + 1);
        Check(content.back() == 0xFFFFFFFF, "flash past the image is not erased");
        content.pop_back();
        Check(content == expected, "the application area does not hold the image");
        Check(std::string(bench.module->GetUpdateFirmwareStatus()) == "Firmware update successful",
              "a written image did not end at stage 5");
        Check(bench.module->GetUpdateFirmwareProgress() < 100.0f, "progress reached 100");
    }
    Check(bench.board.EpcqFlashWords(0, 2) == FACTORY, "the factory image changed");
    Check(bench.board.EpcqFlashWords(FACTORY_LAST, 2) == FACTORY, "the factory image changed");
    Check(bench.board.EpcqRefusedWrites() == 0, "the flash ignored a command of the driver");
    return 0;
}
