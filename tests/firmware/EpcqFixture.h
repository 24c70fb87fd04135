#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/RecordingLogger.h"
#include "Ostrel.h"
#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

// Flash byte addresses of the EPCQ flash and where the host sees them in BAR 4.
namespace flash {
constexpr uint64_t APPLICATION = 0x1000000;  // first byte of the application area
constexpr uint64_t SECTOR = 0x10000;
constexpr uint64_t BarOffset(uint64_t address) {
    return kaldo::board::EPCQ_MEMORY + address;
}
}  // namespace flash

// Image files in a directory of the test's own, removed with it.
class ImageFiles {
public:
    ImageFiles() {
        std::string pattern = (std::filesystem::temp_directory_path() / "epcq-XXXXXX").string();
        dir = mkdtemp(pattern.data());
    }
    ~ImageFiles() { std::filesystem::remove_all(dir); }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string file = Path(name);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        return file;
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    const std::filesystem::path& Dir() const { return dir; }

private:
    std::filesystem::path dir;
};

// A file of a 32-byte header and `imageBytes` image bytes of a pattern that differs per seed.
inline std::vector<uint8_t> ImageFile(size_t imageBytes, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(32 + imageBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + seed * 11);
    return bytes;
}

inline uint8_t Reversed(uint8_t byte) {
    uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) reversed |= ((byte >> bit) & 1) << (7 - bit);
    return reversed;
}

// What the flash's application area must hold for `file`: size / 4 words, the image bytes
// bit-reversed and packed little-endian, the rest 0.
inline std::vector<uint32_t> ExpectedWords(const std::vector<uint8_t>& file) {
    std::vector<uint32_t> words(file.size() / 4, 0);
    for (size_t i = 32; i < file.size(); ++i) {
        words[(i - 32) / 4] |= uint32_t{Reversed(file[i])} << (8 * ((i - 32) % 4));
    }
    return words;
}

// A module on a fresh simulated board whose flash answers at once, logging into a
// RecordingLogger.
class EpcqUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus.Configure(1);
        sim::BoardTiming timing = Board().Timing();
        timing.epcqStatusWrite = timing.epcqSectorErase = std::chrono::nanoseconds(0);
        Board().SetTiming(timing);
        module.reset(GetOstrel(0, logger));
        bus.ClearAccesses();
    }
    void TearDown() override { module.reset(); }

    sim::Board& Board() { return bus.GetBoard(0); }
    // The trapped accesses to the EPCQ controller's registers or to its flash window.
    std::vector<sim::Access> EpcqAccesses() const {
        std::vector<sim::Access> accesses;
        for (const sim::Access& a : bus.Accesses()) {
            const bool control =
                a.offset >= kaldo::board::EPCQ_CSR && a.offset < kaldo::board::EPCQ_CSR + 0x20;
            if (a.bar == kaldo::board::BAR && (control || a.offset >= kaldo::board::EPCQ_MEMORY)) {
                accesses.push_back(a);
            }
        }
        return accesses;
    }

    sim::Bus& bus = sim::Bus::Instance();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::unique_ptr<IOstrel> module;
    ImageFiles files;
};
