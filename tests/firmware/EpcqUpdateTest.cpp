#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "../common/Failure.h"
#include "EpcqFixture.h"
#include "OstrelExceptions.h"
#include "firmware/EpcqController.h"
#include "firmware/EpcqRegisters.h"

using kaldo::EpcqControllerException;
namespace epcq = kaldo::epcq;

namespace {

struct Counts {
    size_t flashWrites = 0, flashReads = 0, erases = 0;
};

Counts Count(const std::vector<sim::Access>& accesses) {
    Counts counts;
    for (const sim::Access& a : accesses) {
        if (a.offset >= kaldo::board::EPCQ_MEMORY) {
            ++(a.write ? counts.flashWrites : counts.flashReads);
        } else if (a.write && a.offset == kaldo::board::EPCQ_CSR + epcq::OPERATION &&
                   (a.value & epcq::OPERATION_CODE) == epcq::OP_ERASE_SECTOR) {
            ++counts.erases;
        }
    }
    return counts;
}

std::vector<uint32_t> Erased(size_t words) {
    return std::vector<uint32_t>(words, 0xFFFFFFFF);
}

}  // namespace

// A file of 32 + 4k (+ r) bytes is size / 4 = k + 8 words: the image words, then zeros. Each is
// written once at its place in the application area and read back once.
TEST_F(EpcqUpdateTest, FileBecomesSizeOverFourWordsInTheApplicationArea) {
    struct Case {
        size_t k, rest;
    } cases[] = {{0, 0}, {1, 0}, {3, 2}, {100, 3}, {257, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << " rest " << c.rest);
        const auto file = ImageFile(4 * c.k + c.rest, static_cast<uint8_t>(c.k));
        const auto expected = ExpectedWords(file);
        ASSERT_EQ(expected.size(), c.k + 8);
        bus.ClearAccesses();
        module->UpdateFirmware(files.Write("image.rpd", file).c_str());

        std::vector<uint32_t> written;
        for (const sim::Access& a : EpcqAccesses()) {
            if (a.write && a.offset >= kaldo::board::EPCQ_MEMORY) {
                EXPECT_EQ(a.offset, flash::BarOffset(flash::APPLICATION + 4 * written.size()));
                written.push_back(a.value);
            }
        }
        EXPECT_EQ(written, expected);
        EXPECT_EQ(Count(EpcqAccesses()).flashReads, c.k + 8);
        auto content = Board().EpcqFlashWords(flash::APPLICATION, c.k + 9);
        EXPECT_EQ(content.back(), 0xFFFFFFFF);  // untouched after the last word
        content.pop_back();
        EXPECT_EQ(content, expected);
        EXPECT_STREQ(module->GetUpdateFirmwareStatus(), "Firmware update successful");
    }
}

// File bytes go to the flash bit-reversed, the first one in bits 7..0 of the word.
TEST_F(EpcqUpdateTest, BytesAreBitReversed) {
    const uint8_t image[] = {0x01, 0x0F, 0xA5, 0x3C, 0x80, 0xFF, 0x00, 0x12};
    std::vector<uint8_t> file(32, 0xEE);
    for (uint8_t byte : image) file.push_back(byte);
    module->UpdateFirmware(files.Write("reversal.rpd", file).c_str());
    const auto content = Board().EpcqFlashWords(flash::APPLICATION, 10);
    EXPECT_EQ(content[0], 0x3CA5F080u);
    EXPECT_EQ(content[1], 0x4800FF01u);
    EXPECT_EQ(std::vector<uint32_t>(content.begin() + 2, content.end()),
              std::vector<uint32_t>(8, 0));
}

// Sectors 256 to 511 are erased, in ascending order, each once; the lower 16 MiB (the factory
// image) are never touched, and the application area past the image is left erased. The driver's
// sequence never makes the flash ignore a command, and the flash ends fully protected.
TEST_F(EpcqUpdateTest, ErasesSectors256To511AndLeavesTheFactoryImage) {
    const std::vector<uint32_t> factory = {0x12345678, 0x9ABCDEF0};
    Board().LoadEpcqFlash(0, factory);
    Board().LoadEpcqFlash(256 * flash::SECTOR - 8, factory);
    Board().LoadEpcqFlash(512 * flash::SECTOR - 8, factory);
    Board().LoadEpcqFlash(300 * flash::SECTOR, factory);

    module->UpdateFirmware(files.Write("image.rpd", ImageFile(64)).c_str());

    std::vector<uint32_t> erased;
    for (const sim::Access& a : EpcqAccesses()) {
        if (a.write && a.offset == kaldo::board::EPCQ_CSR + epcq::OPERATION &&
            (a.value & epcq::OPERATION_CODE) == epcq::OP_ERASE_SECTOR) {
            erased.push_back(a.value >> epcq::OPERATION_ARGUMENT_SHIFT);
        }
    }
    ASSERT_EQ(erased.size(), 256u);
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(erased[i], 256 + i);
    for (uint32_t sector = 0; sector < 512; ++sector) {
        EXPECT_EQ(Board().EpcqSectorErases(sector), sector >= 256 ? 1u : 0u) << sector;
    }
    EXPECT_EQ(Board().EpcqFlashWords(0, 2), factory);
    EXPECT_EQ(Board().EpcqFlashWords(256 * flash::SECTOR - 8, 2), factory);
    EXPECT_EQ(Board().EpcqFlashWords(512 * flash::SECTOR - 8, 2), Erased(2));
    EXPECT_EQ(Board().EpcqFlashWords(300 * flash::SECTOR, 2), Erased(2));
    EXPECT_EQ(Board().EpcqRefusedWrites(), 0u);
    EXPECT_EQ(Board().EpcqProtection(), epcq::PROTECT_ALL);
}

// Programming only clears bits: a second, smaller image over the first reads back right only
// because the area was erased first.
TEST_F(EpcqUpdateTest, SecondUpdateReplacesTheFirstImage) {
    module->UpdateFirmware(files.Write("first.rpd", ImageFile(4 * 200, 3)).c_str());
    const auto second = ImageFile(4 * 50, 7);
    module->UpdateFirmware(files.Write("second.rpd", second).c_str());
    auto expected = ExpectedWords(second);
    const auto rest = Erased(200 - 50);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(Board().EpcqFlashWords(flash::APPLICATION, expected.size()), expected);
}

TEST_F(EpcqUpdateTest, StageTextsAndProgress) {
    EXPECT_STREQ(module->GetUpdateFirmwareStatus(), "");  // no update yet
    EXPECT_EQ(module->GetUpdateFirmwareProgress(), 0.0f);

    module->UpdateFirmware(files.Write("image.rpd", ImageFile(4 * 12)).c_str());
    EXPECT_STREQ(module->GetUpdateFirmwareStatus(), "Firmware update successful");
    // The last value of the verification: word 19 of 20, never 100.
    EXPECT_EQ(module->GetUpdateFirmwareProgress(), 95.0f);

    const char* texts[] = {"",
                           "Reading firmware file",
                           "Processing firmware file",
                           "Erasing flash application page",
                           "Writing new bitstream to flash",
                           "Verifing new firmware",
                           "Firmware update successful",
                           ""};
    for (int32_t stage = -1; stage <= 6; ++stage) {
        EXPECT_STREQ(kaldo::EpcqController::StageText(stage), texts[stage + 1]) << stage;
    }
}

TEST_F(EpcqUpdateTest, TraceLineFirst) {
    const std::string file = files.Path("missing.rpd");
    EXPECT_ANY_THROW(module->UpdateFirmware(file.c_str()));
    EXPECT_ANY_THROW(module->UpdateFirmware(nullptr));
    const auto traces = logger->Messages(velor::TRACE);
    ASSERT_GE(traces.size(), 2u);
    EXPECT_EQ(traces[traces.size() - 2],
              "Calling: 'UpdateFirmware' with params: filename = " + file);
    EXPECT_EQ(traces.back(), "Calling: 'UpdateFirmware' with params: filename = (null)");
}

// A word that does not program fails the read-back at that word, at stage 4, after the whole
// image was written and protected.
TEST_F(EpcqUpdateTest, VerifyMismatchStopsAtStage4) {
    const auto file = ImageFile(4 * 40);
    const auto expected = ExpectedWords(file);
    ASSERT_NE(expected[5], 0xFFFFFFFF);
    Board().SetEpcqWordStuck(flash::APPLICATION + 4 * 5);

    EXPECT_EQ(Failure<EpcqControllerException>(
                  [&] { module->UpdateFirmware(files.Write("image.rpd", file).c_str()); }),
              "Flash contents do not match with the bitstream file");
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::EpcqWordStuck));
    EXPECT_STREQ(module->GetUpdateFirmwareStatus(), "Verifing new firmware");
    EXPECT_FLOAT_EQ(module->GetUpdateFirmwareProgress(), 5 * 100.0f / 48);
    const Counts counts = Count(EpcqAccesses());
    EXPECT_EQ(counts.flashWrites, 48u);
    EXPECT_EQ(counts.flashReads, 6u);  // the first difference ends the read-back
    EXPECT_EQ(Board().EpcqProtection(), epcq::PROTECT_ALL);
}

// A sector erase that never ends fails after the 1000 ms limit, polled every 50 ms, at stage 2;
// nothing is written.
TEST_F(EpcqUpdateTest, EraseTimeoutAtStage2) {
    Board().SetEpcqBusyStuck(sim::EpcqOperation::SectorErase, 45);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Failure<EpcqControllerException>(
                  [&] { module->UpdateFirmware(files.Write("image.rpd", ImageFile(64)).c_str()); }),
              "EraseFlashSector timeout");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::EpcqBusyStuck));
    EXPECT_STREQ(module->GetUpdateFirmwareStatus(), "Erasing flash application page");
    EXPECT_EQ(module->GetUpdateFirmwareProgress(), 44 * 100.0f / 256);
    const Counts counts = Count(EpcqAccesses());
    EXPECT_EQ(counts.erases, 45u);
    EXPECT_EQ(counts.flashWrites, 0u);
    // One poll for each erase that ended; the stuck one is polled every 50 ms up to the limit and
    // once past it: at most 22 polls, fewer when the sleeps run long. The driver then gives it 3 s
    // more, polled once a second, to set the protection again: at most 5 polls.
    size_t polls = 0;
    for (const sim::Access& a : EpcqAccesses()) {
        polls += !a.write && a.offset == kaldo::board::EPCQ_CSR + epcq::STATUS;
    }
    EXPECT_GE(polls, 44u + 10u + 3u);
    EXPECT_LE(polls, 44u + 22u + 5u);
    // A flash that never ends its erase takes no protection: the application area stays open.
    EXPECT_EQ(Board().EpcqProtection(), epcq::PROTECT_FACTORY_IMAGE);
}

// An erase or a protection change that outlives the driver's limit fails the update with its own
// message, but the flash still ends fully protected: the driver lets the operation end and sets
// the protection again before the failure reaches the caller. Nothing is written after the
// failure.
TEST_F(EpcqUpdateTest, FailureWithTheAreaOpenLeavesTheFlashProtected) {
    struct Case {
        const char* message;
        std::chrono::milliseconds statusWrite, sectorErase;
        const char* status;
    } cases[] = {
        {"EraseFlashSector timeout", std::chrono::milliseconds(0), std::chrono::milliseconds(2500),
         "Erasing flash application page"},
        {"DisableWriteProtection timeout", std::chrono::milliseconds(1500),
         std::chrono::milliseconds(0), "Processing firmware file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        sim::BoardTiming timing = Board().Timing();
        timing.epcqStatusWrite = c.statusWrite;
        timing.epcqSectorErase = c.sectorErase;
        Board().SetTiming(timing);
        Board().SetEpcqProtection(epcq::PROTECT_ALL);
        bus.ClearAccesses();
        testing::internal::CaptureStdout();  // the driver's "." for each protection poll
        const std::string failure = Failure<EpcqControllerException>(
            [&] { module->UpdateFirmware(files.Write("image.rpd", ImageFile(64)).c_str()); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(failure, c.message);
        EXPECT_STREQ(module->GetUpdateFirmwareStatus(), c.status);
        EXPECT_EQ(Board().EpcqProtection(), epcq::PROTECT_ALL);
        EXPECT_EQ(Count(EpcqAccesses()).flashWrites, 0u);
        EXPECT_EQ(Count(EpcqAccesses()).erases, c.sectorErase.count() > 0 ? 1u : 0u);
    }
}

// A protection change still busy at the poll after its one-second sleep fails, with one "." shown
// for that poll: before the erase when removing the protection, after the writing when setting
// it back (the image is then in the flash, unverified).
TEST_F(EpcqUpdateTest, ProtectionTimeouts) {
    struct Case {
        uint32_t from;
        const char* message;
        const char* status;
        size_t erases, flashWrites;
    } cases[] = {
        {1, "DisableWriteProtection timeout", "Processing firmware file", 0, 0},
        {2, "EnableWriteProtection timeout", "Writing new bitstream to flash", 256, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Board().SetEpcqBusyStuck(sim::EpcqOperation::StatusWrite, c.from);
        bus.ClearAccesses();
        testing::internal::CaptureStdout();
        const std::string failure = Failure<EpcqControllerException>(
            [&] { module->UpdateFirmware(files.Write("image.rpd", ImageFile(4 * 16)).c_str()); });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), ".");
        EXPECT_EQ(failure, c.message);
        EXPECT_TRUE(Board().FaultFired(sim::BoardFault::EpcqBusyStuck));
        EXPECT_STREQ(module->GetUpdateFirmwareStatus(), c.status);
        const Counts counts = Count(EpcqAccesses());
        EXPECT_EQ(counts.erases, c.erases);
        EXPECT_EQ(counts.flashWrites, c.flashWrites);
        Board().SetEpcqBusyStuck(sim::EpcqOperation::StatusWrite, 0);
    }
}

// Files the update cannot take are refused at stage 0, before the flash is touched.
TEST_F(EpcqUpdateTest, BadFilesAreRefusedBeforeAnyFlashAccess) {
    const std::string tooLarge = files.Write("large.rpd", {});
    std::filesystem::resize_file(tooLarge, 0x1000000 + 4);  // one word past the area; sparse
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {files.Path("missing.rpd"),
         "Cannot open firmware file '" + files.Path("missing.rpd") + "'"},
        {files.Dir().string(), "Cannot open firmware file '" + files.Dir().string() + "'"},
        {files.Write("empty.rpd", {}),
         "Firmware file '" + files.Path("empty.rpd") + "' is shorter than its 32-byte header"},
        {files.Write("short.rpd", std::vector<uint8_t>(31, 0x55)),
         "Firmware file '" + files.Path("short.rpd") + "' is shorter than its 32-byte header"},
        {tooLarge, "Firmware file '" + tooLarge + "' is larger than the flash application area"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Failure<EpcqControllerException>([&] { module->UpdateFirmware(c.file.c_str()); }),
                  c.message);
        EXPECT_STREQ(module->GetUpdateFirmwareStatus(), "Reading firmware file") << c.file;
    }
    EXPECT_EQ(Failure<EpcqControllerException>([&] { module->UpdateFirmware(nullptr); }),
              "No firmware file name given");
    EXPECT_TRUE(EpcqAccesses().empty());

    // The header alone is an image of eight zero words.
    module->UpdateFirmware(files.Write("header.rpd", std::vector<uint8_t>(32, 0xFF)).c_str());
    EXPECT_EQ(Board().EpcqFlashWords(flash::APPLICATION, 9),
              (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF}));
}

// Another thread follows the update through the two queries while it runs: every stage in order,
// each with a progress from 0 to below 100.
TEST_F(EpcqUpdateTest, ProgressAndStageFromAnotherThread) {
    const std::string file = files.Write("image.rpd", ImageFile(4 * 2048));
    struct Sample {
        std::string status;
        float progress;
    };
    std::vector<Sample> samples;
    std::atomic<bool> done{false};
    std::thread poller([&] {
        while (!done.load()) {
            const char* status = module->GetUpdateFirmwareStatus();
            samples.push_back({status, module->GetUpdateFirmwareProgress()});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    module->UpdateFirmware(file.c_str());
    done = true;
    poller.join();

    const std::vector<std::string> order = {"",
                                            "Reading firmware file",
                                            "Processing firmware file",
                                            "Erasing flash application page",
                                            "Writing new bitstream to flash",
                                            "Verifing new firmware",
                                            "Firmware update successful"};
    size_t last = 0;
    std::vector<float> highest(order.size(), 0.0f);
    for (const Sample& s : samples) {
        const size_t at = std::find(order.begin(), order.end(), s.status) - order.begin();
        ASSERT_LT(at, order.size()) << s.status;
        EXPECT_GE(at, last) << "stages go forward";
        last = at;
        EXPECT_GE(s.progress, 0.0f);
        EXPECT_LT(s.progress, 100.0f);
        highest[at] = std::max(highest[at], s.progress);
    }
    // The erase, the writing and the read-back each take long enough to be seen moving.
    for (size_t stage = 3; stage <= 5; ++stage) {
        EXPECT_GT(highest[stage], 10.0f) << order[stage];
    }
}

// A flash kept in a file holds what the last board left there, as the chip keeps it across power
// cycles: a later board on the file reads the image and the protection, and its erases clear the
// file's cells. A file that is no flash is refused.
TEST_F(EpcqUpdateTest, FlashKeptInAFileOutlivesItsBoard) {
    const std::string path = files.Path("flash.epcq");
    const auto first = ImageFile(4 * 300, 3);
    const auto second = ImageFile(4 * 100, 5);
    for (const auto* file : {&first, &second}) {
        module.reset();
        bus.Configure(1);
        Board().KeepEpcqFlashIn(path);
        sim::BoardTiming timing = Board().Timing();
        timing.epcqStatusWrite = timing.epcqSectorErase = std::chrono::nanoseconds(0);
        Board().SetTiming(timing);
        module.reset(GetOstrel(0, logger));
        module->UpdateFirmware(files.Write("image.rpd", *file).c_str());
        Board().SetEpcqProtection(epcq::PROTECT_FACTORY_IMAGE);
    }
    module.reset();
    bus.Configure(1);
    EXPECT_EQ(Board().EpcqFlashWords(flash::APPLICATION, 1), Erased(1));  // a board of its own
    Board().KeepEpcqFlashIn(path);
    auto expected = ExpectedWords(second);
    const auto rest = Erased(300 - 100);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(Board().EpcqFlashWords(flash::APPLICATION, expected.size()), expected);
    EXPECT_EQ(Board().EpcqProtection(), epcq::PROTECT_FACTORY_IMAGE);

    const std::string other = files.Write("other.epcq", std::vector<uint8_t>(4096, 0));
    EXPECT_THROW(Board().KeepEpcqFlashIn(other), std::runtime_error);
}
