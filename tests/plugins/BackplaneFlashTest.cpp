// Firmware update and sector dump of the backplane's on-chip flash.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "BackplaneBench.h"
#include "TempFiles.h"

using bench::Bench;
using bench::Fails;
using bench::Library;
using fake::AvalonAccess;
using fake::AvalonWrite;

namespace {

// Builds the expected record of a read. The leading false is the write flag, and the value is what
// the backplane returned.
AvalonAccess Reads(uint32_t address, uint32_t value) {
    return {false, address, value};
}

// File bytes 01 02 03 04 and 05 06 07 08 as flash words: bits reversed, first byte on top.
const std::vector<uint8_t> IMAGE = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
// The expected result is spelled out rather than computed, so a mistake in the bit order cannot
// cancel out: 0x01 0x02 0x03 0x04 turn into 0x80 0x40 0xC0 0x20.
const std::vector<uint32_t> IMAGE_WORDS = {0x8040C020, 0xA060E010};

// Keeps the order of the accesses, so comparing the result with a whole vector checks sequence and
// count as well as values.
std::vector<AvalonAccess> Filter(const std::vector<AvalonAccess>& all,
                                 const std::function<bool(const AvalonAccess&)>& keep) {
    std::vector<AvalonAccess> out;
    for (const AvalonAccess& a : all) {
        if (keep(a)) out.push_back(a);
    }
    return out;
}

struct UpdateCase {
    Library library;
    std::vector<unsigned> erased;
    // Two writes per sector: one clears its protection bit, the next puts its number in the erase
    // field, bits 20 to 22, where 7 selects none. From 0x0FF00000, clearing bit 27 gives
    // 0x07F00000, and field 5 then gives 0x07D00000.
    std::vector<uint32_t> controlWrites;  // to the flash control register, in order
    // The base of the flash data window plus the byte offset of the target: 0x100000 + 0x4A000 for
    // Plenkit, 0x200000 + 0x18800 for Plenkor.
    uint32_t firstWrite;                  // Avalon address of the image's first word
};

// GoogleTest finds this by argument-dependent lookup and prints the library's name instead of the
// raw bytes of the struct.
void PrintTo(const UpdateCase& c, std::ostream* out) {
    *out << c.library.name;
}

class FlashUpdate : public ::testing::TestWithParam<UpdateCase> {};

// The last argument names each instance after its library; GoogleTest accepts letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(
    Libraries, FlashUpdate,
    ::testing::Values(
        // Sector 5: protection bit 27 cleared, then erase field 5.
        UpdateCase{bench::PLENKIT, {5}, {0x07F00000, 0x07D00000}, 0x14A000},
        // Sectors 3 and 4: bits 25 and 26, erase fields 3 and 4.
        UpdateCase{
            bench::PLENKOR, {3, 4}, {0x0DF00000, 0x0DB00000, 0x09F00000, 0x09C00000}, 0x218800}),
    [](const auto& info) { return std::string(info.param.library.name); });

}  // namespace

TEST_P(FlashUpdate, ErasesTheTargetWritesAndVerifiesTheImage) {
    const UpdateCase& c = GetParam();
    Bench bench(c.library);
    auto plenk = bench.Make();
    TempDir dir;
    // The path's temporary string lasts until the end of the statement, which covers the whole
    // update because the call returns when the work is done.
    plenk->UpdateFirmware(dir.File("image.bin", IMAGE).c_str());

    const auto& map = *c.library.map;
    const auto accesses = bench.fpga.Accesses();
    EXPECT_EQ(bench.fpga.flash.erased, c.erased);
    // The control register lies 4 bytes above the status register at flashCsr. Filtering for
    // writes drops the reads that the driver makes before changing it.
    EXPECT_EQ(Filter(accesses, [&](auto& a) { return a.write && a.address == map.flashCsr + 4; }),
              [&] {
                  std::vector<AvalonAccess> v;
                  for (uint32_t w : c.controlWrites) v.push_back(AvalonWrite(map.flashCsr + 4, w));
                  return v;
              }());
    // The flash data window lies above the registers used here, so one lower bound is enough to
    // pick out its accesses.
    EXPECT_EQ(Filter(accesses, [&](auto& a) { return a.write && a.address >= map.flashData; }),
              (std::vector{AvalonWrite(c.firstWrite, IMAGE_WORDS[0]),
                           AvalonWrite(c.firstWrite + 4, IMAGE_WORDS[1])}));
    // Verification reads each word of the image once, in order, and nothing beyond it.
    EXPECT_EQ(Filter(accesses, [&](auto& a) { return !a.write && a.address >= map.flashData; }),
              (std::vector{Reads(c.firstWrite, IMAGE_WORDS[0]),
                           Reads(c.firstWrite + 4, IMAGE_WORDS[1])}));
    // From Avalon byte address to word index: for Plenkit (0x14A000 - 0x100000) / 4 = 0x12800.
    const uint32_t first = (c.firstWrite - map.flashData) / 4;
    EXPECT_EQ(bench.fpga.flash.words[first], IMAGE_WORDS[0]);
    EXPECT_EQ(bench.fpga.flash.words[first + 1], IMAGE_WORDS[1]);
    EXPECT_STREQ(plenk->GetUpdateFirmwareStatus(), "Firmware update successful");
    // Progress counts the steps finished before the current one. With two words the last value is
    // 1 of 2, and success does not raise it to 100.
    EXPECT_EQ(plenk->GetUpdateFirmwareProgress(), 50.0f);  // the last verify step's value

    // Plenkor raises output 17 through register B before the flash work, lowers it through C.
    const auto control = Filter(accesses, [&](auto& a) {
        return a.address >= map.control && a.address < map.control + 0x18;
    });
    if (!c.library.IsPlenkit()) {
        EXPECT_EQ(accesses.front(), AvalonWrite(0x9110, 0x20000));
        EXPECT_EQ(accesses.back(), AvalonWrite(0x9114, 0x20000));
        EXPECT_EQ(control.size(), 2u);
        EXPECT_EQ(bench.fpga.outputs, 0u);
    } else {
        EXPECT_TRUE(control.empty());
    }
}

// Pins the exact traffic, so an added or dropped status poll fails the test. 0x50 is the status
// register and 0x54 the control register. The success bits are 0x10 for an erase, 0x08 for a write
// and 0x04 for a read; each stays up until the next operation, which is why the idle check before
// the write still reads 0x10.
TEST(FlashUpdateSequence, PlenkitRegisterTrafficOfOneWord) {
    Bench bench(bench::PLENKIT);
    auto plenk = bench.Make();
    TempDir dir;
    plenk->UpdateFirmware(dir.File("image.bin", {0x01, 0x02, 0x03, 0x04}).c_str());
    EXPECT_EQ(
        bench.fpga.Accesses(),
        (std::vector<AvalonAccess>{
            // Erase sector 5: idle check, protection off, idle check, erase, wait, success.
            Reads(0x50, 0), Reads(0x54, 0x0FF00000), AvalonWrite(0x54, 0x07F00000), Reads(0x50, 0),
            Reads(0x54, 0x07F00000), AvalonWrite(0x54, 0x07D00000), Reads(0x50, 0x10),
            // Write the word: idle check, write, wait, success.
            Reads(0x50, 0x10), AvalonWrite(0x14A000, 0x8040C020), Reads(0x50, 0x08),
            // Verify it: idle check, read, wait, success.
            Reads(0x50, 0x08), Reads(0x14A000, 0x8040C020), Reads(0x50, 0x04)}));
}

TEST(FlashUpdatePolling, BusyStatusIsPolledUntilIdle) {
    Bench bench(bench::PLENKOR);
    auto plenk = bench.Make();
    // Set after Make, so that the factory's probe runs on an idle flash. Two polls stay below the
    // limit of each wait.
    bench.fpga.flash.busyPolls = 2;  // every operation stays busy for two status reads
    TempDir dir;
    plenk->UpdateFirmware(dir.File("image.bin", IMAGE).c_str());
    EXPECT_STREQ(plenk->GetUpdateFirmwareStatus(), "Firmware update successful");
    // The second word of the image, at index 0x6201, shows that the update carried on past the
    // first busy write.
    EXPECT_EQ(bench.fpga.flash.words[0x18800 / 4 + 1], IMAGE_WORDS[1]);
}

namespace {

// One way for an update to fail, with the exception and the stage text it must leave behind.
struct FailureCase {
    const char* name;
    std::function<void(fake::FakeBackplane&)> fault;
    const char* message;
    bool csr;  // OnChipFlashCsrException, else OnChipFlashException
    const char* stage;
};

// Lets the erase pass and makes the flash busy for good at the first data access in the given
// direction. The registers lie below 0x100000, so status polls do not trigger it. With write false
// the image is written normally and the verify read is what hangs.
void BusyFrom(fake::FakeBackplane& fpga, bool write) {
    fpga.onAccess = [&fpga, write](const AvalonAccess& a) {
        if (a.write == write && a.address >= 0x100000) fpga.flash.busyForever = true;
    };
}

// Ordered by the stage in which the update stops. A busyPolls of 1000 outlasts the erase wait, yet
// the idle check before it passes because no operation has started. The corrupt entry hits the
// second image word, so the first one still verifies.
const FailureCase FAILURES[] = {
    {"busy before erase", [](auto& f) { f.flash.busyForever = true; }, "OnChipFlash busy.", true,
     "Erasing flash application page"},
    {"erase never ends", [](auto& f) { f.flash.busyPolls = 1000; },
     "OnChipFlash sector erase timeout.", true, "Erasing flash application page"},
    {"erase fails", [](auto& f) { f.flash.eraseFails = true; },
     "OnChipFlash sector erase unsuccessful.", true, "Erasing flash application page"},
    {"write fails", [](auto& f) { f.flash.writeFails = true; }, "OnChipFlash write failed.", false,
     "Writing new bitstream to flash"},
    {"write never ends", [](auto& f) { BusyFrom(f, true); }, "OnChipFlash write timeout.", false,
     "Writing new bitstream to flash"},
    {"read fails", [](auto& f) { f.flash.readFails = true; }, "OnChipFlash read failed.", false,
     "Verifing new firmware"},
    {"read never ends", [](auto& f) { BusyFrom(f, false); }, "OnChipFlash read timeout.", false,
     "Verifing new firmware"},
    {"contents differ", [](auto& f) { f.flash.corrupt[0x4A000 / 4 + 1] = 0; },
     "Flash contents do not match with the bitstream file", false, "Verifing new firmware"},
};

}  // namespace

TEST(FlashUpdateFailures, EachFailureEndsTheUpdateWithItsMessage) {
    TempDir dir;
    const std::string image = dir.File("image.bin", IMAGE);
    for (const FailureCase& c : FAILURES) {
        SCOPED_TRACE(c.name);
        Bench bench(bench::PLENKIT);
        auto plenk = bench.Make();
        // Injected after Make, so that the probe in the factory succeeds and the update is what
        // meets the fault.
        c.fault(bench.fpga);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(Fails([&] { plenk->UpdateFirmware(image.c_str()); },
                          c.csr ? bench::PLENKIT.isFlashCsr : bench::PLENKIT.isFlash, c.message));
        // A failure leaves the stage text as it was, which tells the caller where the update
        // stopped.
        EXPECT_STREQ(plenk->GetUpdateFirmwareStatus(), c.stage);
        // The times are checked from below alone, since a loaded host can lengthen a sleep but not
        // shorten it. The two extra status reads are the idle checks before the protection write
        // and before the erase.
        if (std::string(c.message) == "OnChipFlash sector erase timeout.") {
            // Settle sleep, then six 100 ms sleeps between the seven status reads of the wait.
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
            EXPECT_EQ(bench.fpga.flash.statusReads, 2u + 7u);
        }
        if (std::string(c.message) == "OnChipFlash read timeout.") {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(201));
        }
    }
}

// The write to 0x9114 that lowers output 17 belongs to the path of a completed update. After a
// failed erase the output is still up, and the last access is a different one.
TEST(FlashUpdateFailures, PlenkorLeavesOutput17RaisedAfterAFailure) {
    Bench bench(bench::PLENKOR);
    auto plenk = bench.Make();
    bench.fpga.flash.eraseFails = true;
    TempDir dir;
    EXPECT_ANY_THROW(plenk->UpdateFirmware(dir.File("image.bin", IMAGE).c_str()));
    EXPECT_EQ(bench.fpga.outputs, 0x20000u);
    EXPECT_NE(bench.fpga.Accesses().back(), AvalonWrite(0x9114, 0x20000));
}

TEST(FlashUpdateFiles, UnusableFilesAreRejectedBeforeAnyFlashAccess) {
    TempDir dir;
    for (const Library* lib : {&bench::PLENKIT, &bench::PLENKOR}) {
        // The sizes of the target areas: 0x8C000 - 0x4A000 = 270336 bytes for Plenkit and 0x4A000
        // - 0x18800 = 202752 for Plenkor.
        const size_t area = lib == &bench::PLENKIT ? 270336 : 202752;
        // Each file breaks a single rule. The large one is area + 4 bytes long, the smallest
        // excess that is still a multiple of 4, so the size limit and not the alignment must
        // reject it.
        const std::pair<std::string, std::string> cases[] = {
            {dir.File("empty.bin", {}), "Firmware file '" + dir.Path("empty.bin") + "' is empty"},
            {dir.File("odd.bin", {1, 2, 3, 4, 5, 6}),
             "Firmware file size 6 is not a multiple of 4 bytes"},
            {dir.File("large.bin", std::vector<uint8_t>(area + 4)),
             fmt::format("Firmware file size {} exceeds the flash area of {} bytes", area + 4,
                         area)},
            {dir.Path("missing.bin"),
             "Could not open firmware file '" + dir.Path("missing.bin") + "'"},
        };
        for (const auto& [file, message] : cases) {
            SCOPED_TRACE(message);
            Bench bench(*lib);
            auto plenk = bench.Make();
            EXPECT_TRUE(Fails([&] { plenk->UpdateFirmware(file.c_str()); }, lib->isFlash, message));
            // The files are judged before the flash is even asked whether it is idle, so a bad
            // file cannot cost the stored firmware.
            EXPECT_EQ(bench.fpga.flash.statusReads, 0u);
            EXPECT_STREQ(plenk->GetUpdateFirmwareStatus(), "Reading firmware file");
            // Only Plenkor's raising of output 17 went out.
            EXPECT_EQ(bench.fpga.Accesses().size(), lib == &bench::PLENKOR ? 1u : 0u);
        }
        // A null path is reported like an empty name instead of being dereferenced.
        Bench bench(*lib);
        EXPECT_TRUE(Fails([&] { bench.Make()->UpdateFirmware(nullptr); }, lib->isFlash,
                          "Could not open firmware file ''"));
    }
}

// The limit is inclusive: 270336 bytes pass, while the file test above has 270340 refused.
TEST(FlashUpdateFiles, AnImageFillingTheWholeAreaIsAccepted) {
    TempDir dir;
    Bench bench(bench::PLENKIT);
    auto plenk = bench.Make();
    bench.fpga.flash.eraseFails = true;  // stop at the erase, after the size was accepted
    // Getting the erase error rather than the size error is the proof that the file was accepted.
    EXPECT_TRUE(Fails(
        [&] { plenk->UpdateFirmware(dir.File("full.bin", std::vector<uint8_t>(270336)).c_str()); },
        bench::PLENKIT.isFlashCsr, "OnChipFlash sector erase unsuccessful."));
}

// The index counts from 0 and the sectors from 1, so index 0 is sector 1: 4096 words from the
// start of the flash.
TEST(FlashDump, Sector1Is16384BytesOfItsWordsLeastSignificantByteFirst) {
    Bench bench(bench::PLENKOR);
    auto plenk = bench.Make();
    TempDir dir;
    const std::string file = dir.Path("dump.bin");
    plenk->DumpFlash(0, file.c_str());
    const std::vector<uint8_t> bytes = TempDir::Read(file);
    ASSERT_EQ(bytes.size(), 16384u);
    for (uint32_t j = 0; j < 4096; ++j) {
        // Rebuilds the word with the first byte lowest. The cast keeps a top byte of 0x80 or more
        // from overflowing an int.
        const uint32_t word = bytes[4 * j] | bytes[4 * j + 1] << 8 | bytes[4 * j + 2] << 16 |
                              static_cast<uint32_t>(bytes[4 * j + 3]) << 24;
        ASSERT_EQ(word, bench.fpga.flash.words[j]) << j;
    }
    const auto accesses = bench.fpga.Accesses();
    EXPECT_EQ(accesses.front(), AvalonWrite(0x9110, 0x20000));
    EXPECT_EQ(accesses.back(), AvalonWrite(0x9114, 0x20000));
    // The first access inside the data window must be its very first word.
    EXPECT_EQ(Filter(accesses, [](auto& a) { return a.address >= 0x200000; }).front(),
              Reads(0x200000, bench.fpga.flash.words[0]));
    EXPECT_STREQ(plenk->GetUpdateFirmwareStatus(), "Firmware update successful");
}

TEST(FlashDump, LastSectorStartsAtItsFirstWord) {
    Bench bench(bench::PLENKOR);
    auto plenk = bench.Make();
    TempDir dir;
    const std::string file = dir.Path("dump.bin");
    plenk->DumpFlash(3, file.c_str());
    const std::vector<uint8_t> bytes = TempDir::Read(file);
    // Sectors differ in size. This one has 143360 bytes from 0x27000, so it ends at 0x4A000, where
    // the other library's target area starts.
    ASSERT_EQ(bytes.size(), 70u * 2048);
    const uint32_t first = bench.fpga.flash.words[0x27000 / 4];
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24,
              first);
}

// -1 and 4 are the nearest values outside the range. The index is checked before output 17 is
// raised and before the file is created, so neither the bus nor the disk shows a trace.
TEST(FlashDump, InvalidSectorIndexTouchesNothing) {
    Bench bench(bench::PLENKOR);
    auto plenk = bench.Make();
    TempDir dir;
    for (int index : {-1, 4}) {
        EXPECT_TRUE(Fails([&] { plenk->DumpFlash(index, dir.Path("dump.bin").c_str()); },
                          bench::PLENKOR.isFlash,
                          fmt::format("Invalid flash sector index {}, expected 0 to 3", index)));
    }
    EXPECT_EQ(bench.master.Count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("dump.bin")));
}

TEST(FlashDump, UncreatableFileIsReportedBeforeTheFlashIsRead) {
    Bench bench(bench::PLENKOR);
    auto plenk = bench.Make();
    TempDir dir;
    const std::string file = dir.Path("no-such-dir/dump.bin");
    EXPECT_TRUE(Fails([&] { plenk->DumpFlash(0, file.c_str()); }, bench::PLENKOR.isFlash,
                      "Could not create dump file '" + file + "'"));
    // Output 17 is already up when the file turns out to be uncreatable, so its one write is the
    // whole traffic.
    EXPECT_EQ(bench.fpga.Accesses(), (std::vector{AvalonWrite(0x9110, 0x20000)}));
    EXPECT_STREQ(plenk->GetUpdateFirmwareStatus(), "Reading firmware file");
}

namespace {

// Stops the update thread at chosen Avalon accesses until the test thread has looked.
class Checkpoints {
public:
    // Each predicate marks an access at which to stop. They are met strictly in the given order,
    // one stop each.
    explicit Checkpoints(std::vector<std::function<bool(const AvalonAccess&)>> points)
        : points(std::move(points)) {}

    // On the update thread.
    void Reached(const AvalonAccess& access) {
        std::unique_lock<std::mutex> lock(mutex);
        // Just the next point is tested; other accesses pass without stopping, as do all accesses
        // once the points are used up.
        if (next >= points.size() || !points[next](access)) return;
        waiting = true;
        cv.notify_all();
        // Waiting releases the mutex, which lets Look take it. The predicate guards against
        // spurious wake-ups.
        cv.wait(lock, [&] { return !waiting; });
        // Moves on after the release, with the mutex held again, so a point cannot stop the update
        // twice.
        ++next;
    }

    // On the test thread: waits for the next checkpoint, runs `look`, lets the update go on.
    void Look(const std::function<void()>& look) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return waiting; });
        // Runs with the mutex held and the update thread parked, so what it sees cannot change
        // meanwhile. It must not cause a backplane access: the hook would call Reached on this
        // thread and lock the same mutex again.
        look();
        waiting = false;
        cv.notify_all();
    }

private:
    std::vector<std::function<bool(const AvalonAccess&)>> points;
    size_t next = 0;
    // The handshake between the two threads: Reached sets it, Look clears it. Like next, it is
    // guarded by the mutex.
    bool waiting = false;
    std::mutex mutex;
    std::condition_variable cv;
};

}  // namespace

TEST(FlashProgress, StageAndProgressSeenFromAnotherThread) {
    Bench bench(bench::PLENKOR);
    auto plenk = bench.Make();
    TempDir dir;
    const std::string image = dir.File("image.bin", std::vector<uint8_t>(16, 0x81));  // 4 words
    const uint32_t data = 0x218800;
    // The first point is the control write whose erase field is 4, for example 0x09C00000; the
    // protection write before it carries 7 and passes. The others are the write of the word at
    // offset 8 and the verify read of the word at offset 12.
    Checkpoints checkpoints({
        [](auto& a) { return a.write && a.address == 0x8004 && (a.value >> 20 & 7) == 4; },
        [&](auto& a) { return a.write && a.address == data + 8; },
        [&](auto& a) { return !a.write && a.address == data + 12; },
    });
    // Installed after Make, so accesses of the probe cannot use up a checkpoint.
    bench.fpga.onAccess = [&](const AvalonAccess& a) { checkpoints.Reached(a); };
    std::thread update([&] { plenk->UpdateFirmware(image.c_str()); });

    std::vector<std::pair<std::string, float>> seen;
    // The number of looks must equal the number of points. One fewer would leave the update parked
    // and the join waiting for ever; one more would block here.
    for (int i = 0; i < 3; ++i) {
        checkpoints.Look([&] {
            seen.emplace_back(plenk->GetUpdateFirmwareStatus(), plenk->GetUpdateFirmwareProgress());
        });
    }
    // The hook refers to locals of this test, so the update has to end before they go out of
    // scope.
    update.join();
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, float>>{
                        {"Erasing flash application page", 50.0f},  // sector 3 done, erasing 4
                        {"Writing new bitstream to flash", 50.0f},  // writing word 2 of 4
                        {"Verifing new firmware", 75.0f},           // verifying word 3 of 4
                    }));
    EXPECT_STREQ(plenk->GetUpdateFirmwareStatus(), "Firmware update successful");
}
