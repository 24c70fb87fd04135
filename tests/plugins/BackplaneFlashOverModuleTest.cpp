// Backplane firmware update and flash dump over the module's bus, with progress followed from a
// second thread, and the on-chip flash's rules seen through the driver's flash component.

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "BackplaneWorld.h"
#include "PlenkExceptions.h"
#include "TempFiles.h"
#include "backplane/I2CAvalonMaster.h"
#include "backplane/PlenkitBoard.h"

namespace {

using namespace std::chrono_literals;
using sim::BackplaneVariant;
using sim::HvSupply;

// Sector n is guarded by bit 22 + n, so the mask covers bits 23 to 27 and sector 5 is bit 27. A
// set bit means protected.
constexpr uint32_t WP_BITS = 0x1Fu << 23;  // flash control: write protection of sectors 1..5
constexpr uint32_t FLASH_WORK_OUTPUT = 1u << 17;

// Moves the lowest bit of b into r first, so it ends on top: 0x05 becomes 0xA0.
uint8_t Reversed(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r << 1 | (b >> i & 1));
    return r;
}

// The pattern expected in flash that nothing has erased or written; it must agree with what the
// simulated board starts with. The product wraps modulo 2^32, and as the factor is odd each index
// gives a different word, so data from a wrong address shows up.
uint32_t FactoryWord(uint32_t i) {
    return i * 0x9E3779B9u;
}

struct Image {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> words;  // as they must land in the flash
};

// Builds the file bytes and, independently of the driver, the words they must become. The first
// four bytes 0x05 0x2A 0x4F 0x74 are reversed one by one and packed with the first on top, giving
// 0xA054F22E. The byte pattern repeats after 256 bytes, so the 48-word image has no two equal
// bytes.
Image MakeImage(size_t words) {
    Image image;
    for (size_t i = 0; i < words * 4; ++i) image.bytes.push_back(static_cast<uint8_t>(i * 37 + 5));
    for (size_t w = 0; w < words; ++w) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4; ++b) word = word << 8 | Reversed(image.bytes[4 * w + b]);
        image.words.push_back(word);
    }
    return image;
}

// What another thread saw while `work` ran: the stage texts in order of appearance, and whether
// the backplane's flash-work output was up at some point.
struct Watch {
    // A text is added when it differs from the last one, so repeated polls of one stage leave a
    // single entry.
    std::vector<std::string> stages;
    bool flashOutputSeen = false;
};

// Runs the work on a second thread while the calling thread polls the driver and the board about
// every millisecond. Being sampled, a stage or output that lasts less than a polling interval can
// be missed. An exception from the work reaches the caller, in which case no Watch is returned.
template <class Work>
Watch Follow(IPlenk& plenk, sim::Board& board, Work work) {
    std::atomic<bool> done = false;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is kept here
            // and rethrown on the calling thread.
            failure = std::current_exception();
        }
        // Set on both paths and after failure is stored; without it the polling loop would not end
        // after an exception.
        done = true;
    });
    Watch watch;
    while (!done) {
        const std::string stage = plenk.GetUpdateFirmwareStatus();
        if (watch.stages.empty() || watch.stages.back() != stage) watch.stages.push_back(stage);
        const float progress = plenk.GetUpdateFirmwareProgress();
        EXPECT_TRUE(progress >= 0.0f && progress <= 100.0f) << progress;
        if (board.BackplaneOutputs() & FLASH_WORK_OUTPUT) watch.flashOutputSeen = true;
        std::this_thread::sleep_for(1ms);
    }
    // The join must come before the rethrow, since destroying a thread that is still joinable
    // terminates the process.
    worker.join();
    if (failure) std::rethrow_exception(failure);
    // The last stage can be set between the final poll and the end of the work, so it is read once
    // more.
    watch.stages.push_back(plenk.GetUpdateFirmwareStatus());
    return watch;
}

// Tests for an ordered subsequence: gaps are allowed, a changed order is not. With A, B, C seen,
// the wanted list A, C passes and C, A fails.
bool Contains(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
    auto at = seen.begin();
    for (const std::string& w : wanted) {
        at = std::find(at, seen.end(), w);
        if (at == seen.end()) return false;
    }
    return true;
}

// The light target is sector 5, 0x42000 bytes from 0x4A000. The full one is sectors 3 and 4,
// 0x31800 bytes from 0x18800, hence two protection bits. Dividing by 4 turns byte offsets into
// word indexes.
TEST_F(BackplaneWorldTest, FirmwareUpdateLandsInTheTargetSectorsOnly) {
    const struct {
        const char* name;
        BackplaneVariant variant;
        GetPlenkFunction factory;
        uint32_t firstWord;    // first word of the target area
        uint32_t endWord;      // end of the flash
        uint32_t openSectors;  // write protection cleared afterwards
        bool flashOutput;      // raises output 17 around the work
    } cases[] = {
        {"light", BackplaneVariant::Light, GetPlenkit, 0x4A000 / 4, 0x8C000 / 4, 1u << 27, false},
        {"full", BackplaneVariant::Full, GetPlenkor, 0x18800 / 4, 0x4A000 / 4, 3u << 25, true},
    };
    const Image image = MakeImage(48);
    TempDir dir;
    const std::string file = dir.File("image.bin", image.bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IPlenk& plenk = Backplane({c.variant, 4, HvSupply::None}, c.factory);
        const Watch watch = Follow(plenk, Board(), [&] { plenk.UpdateFirmware(file.c_str()); });
        EXPECT_TRUE(Contains(watch.stages,
                             {"Erasing flash application page", "Writing new bitstream to flash",
                              "Verifing new firmware", "Firmware update successful"}))
            << ::testing::PrintToString(watch.stages);
        EXPECT_EQ(watch.flashOutputSeen, c.flashOutput);
        EXPECT_EQ(Board().BackplaneOutputs() & FLASH_WORK_OUTPUT, 0u);
        EXPECT_EQ(Board().BackplaneFlash(c.firstWord, 48), image.words);
        // For the light board this is 67584 - 48 = 67536 words, all of which must read as erased.
        const uint32_t rest = c.endWord - c.firstWord - 48;
        EXPECT_EQ(Board().BackplaneFlash(c.firstWord + 48, rest),
                  std::vector<uint32_t>(rest, 0xFFFFFFFF))
            << "the rest of the target area is erased";
        EXPECT_EQ(Board().BackplaneFlash(c.firstWord - 1, 1)[0], FactoryWord(c.firstWord - 1))
            << "the sector before is untouched";
        // The update leaves the sectors it opened unprotected; the other sectors keep their bits.
        EXPECT_EQ(Board().BackplaneFlashControl() & WP_BITS, WP_BITS & ~c.openSectors);
    }
}

TEST_F(BackplaneWorldTest, FullBackplaneDumpsASectorAsStored) {
    IPlenk& plenk = Backplane({BackplaneVariant::Full, 4, HvSupply::None}, GetPlenkor);
    // Word 5 fills bytes 20 to 23 of the dump. Written low byte first it reads 1, 2, 3, 4, which
    // shows that a dump does not reverse bits as an update does.
    Board().SetBackplaneFlash(5, {0x04030201});
    TempDir dir;
    const std::string file = dir.Path("sector1.bin");
    const Watch watch = Follow(plenk, Board(), [&] { plenk.DumpFlash(0, file.c_str()); });
    EXPECT_TRUE(Contains(watch.stages, {"Verifing new firmware", "Firmware update successful"}))
        << ::testing::PrintToString(watch.stages);
    EXPECT_TRUE(watch.flashOutputSeen);
    const std::vector<uint8_t> bytes = TempDir::Read(file);
    ASSERT_EQ(bytes.size(), 16384u);
    const std::vector<uint32_t> words = Board().BackplaneFlash(0, 4096);
    for (uint32_t w = 0; w < 4096; ++w) {
        // The top byte is widened before the shift because a byte of 0x80 or more, shifted by 24,
        // does not fit in an int.
        const uint32_t stored = bytes[4 * w] | bytes[4 * w + 1] << 8 | bytes[4 * w + 2] << 16 |
                                uint32_t{bytes[4 * w + 3]} << 24;
        ASSERT_EQ(stored, words[w]) << "word " << w;
    }
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.begin() + 24),
              (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(BackplaneWorldTest, FlashFaultsStopTheUpdateAtTheErase) {
    TempDir dir;
    const std::string file = dir.File("image.bin", MakeImage(4).bytes);
    const struct {
        const char* name;
        std::function<void(sim::Board&)> fault;
        std::string message;
        bool busyStuck;  // the stuck-busy fault must have fired
    } cases[] = {
        {"busy for ever", [](sim::Board& b) { b.SetBackplaneFlashBusyStuck(); },
         "OnChipFlash busy.", true},
        // Far slower: a driver held up by a loaded machine still polls within its count.
        {"erase slower than the driver waits",
         [](sim::Board& b) { b.SetBackplaneTiming({.flashErase = 30s}); },
         "OnChipFlash sector erase timeout.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IPlenk& plenk = Backplane({BackplaneVariant::Light, 4, HvSupply::None}, GetPlenkit);
        // The fault is applied after the driver is made, so that its set-up meets a healthy board.
        c.fault(Board());
        EXPECT_EQ(Failure([&] { plenk.UpdateFirmware(file.c_str()); }), c.message);
        EXPECT_STREQ(plenk.GetUpdateFirmwareStatus(), "Erasing flash application page");
        // Shows that the injected fault caused the error. The slow erase is a timing setting and
        // must not count as the stuck fault.
        EXPECT_EQ(Board().FaultFired(sim::BoardFault::BackplaneFlashBusyStuck), c.busyStuck);
    }
}

// Flash cells only clear bits: a word programmed twice without an erase between holds the AND of
// both, which a verify read shows; a protected sector refuses the write.
TEST_F(BackplaneWorldTest, FlashCellsCatchAWrongSequence) {
    Board().SetBackplane({BackplaneVariant::Light, 4, HvSupply::None});
    backplane::I2CAvalonMaster<uint32_t> avalon(master);
    plenkit::OnChipFlash<uint32_t> flash(&avalon);
    // Word index 0x12807, the eighth word of sector 5.
    const uint32_t word = 0x4A000 / 4 + 7;
    EXPECT_EQ(Failure<plenkit::OnChipFlashException>([&] { flash.WriteWord(word, 0); }),
              "OnChipFlash write failed.");
    EXPECT_EQ(Board().BackplaneFlash(word, 1)[0], FactoryWord(word)) << "protected";
    // Besides setting the cells to ones, the erase lifts the sector's protection, as the write
    // that was refused before now succeeds.
    flash.EraseSector(5);
    flash.WriteWord(word, 0x12345678);
    EXPECT_EQ(flash.ReadWord(word), 0x12345678u);
    // This write reports no error although the cells end up as 0x02244220; the read alone reveals
    // it.
    flash.WriteWord(word, 0x87654321);
    EXPECT_EQ(flash.ReadWord(word), 0x12345678u & 0x87654321u);
}

}  // namespace
