#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <tuple>
#include <vector>

#include "../common/Failure.h"
#include "../common/SimDevice.h"
#include "OstrelExceptions.h"
#include "firmware/EpcqController.h"
#include "firmware/EpcqRegisters.h"

using kaldo::EpcqController;
using kaldo::EpcqControllerException;
namespace board = kaldo::board;
namespace epcq = kaldo::epcq;

namespace {

// (write, offset in the controller's window or, past it, the flash byte address, value)
using Step = std::tuple<bool, uint64_t, uint32_t>;

class EpcqControllerTest : public SimDeviceTest {
protected:
    void SetUp() override {
        SimDeviceTest::SetUp();
        SetTimes(std::chrono::nanoseconds(0), std::chrono::nanoseconds(0));
        epcq = std::make_unique<EpcqController>(device.get(), board::BAR, board::EPCQ_CSR,
                                                board::EPCQ_MEMORY);
        bus.ClearAccesses();
    }
    void SetTimes(std::chrono::nanoseconds statusWrite, std::chrono::nanoseconds erase) {
        sim::BoardTiming timing = Board().Timing();
        timing.epcqStatusWrite = statusWrite;
        timing.epcqSectorErase = erase;
        Board().SetTiming(timing);
    }
    std::vector<Step> Steps() const {
        std::vector<Step> steps;
        for (const sim::Access& a : bus.Accesses()) {
            const uint64_t at = a.offset >= board::EPCQ_MEMORY ? a.offset - board::EPCQ_MEMORY
                                                               : a.offset - board::EPCQ_CSR;
            steps.emplace_back(a.write, at, a.value);
        }
        return steps;
    }
    size_t StatusPolls() const {
        size_t polls = 0;
        for (const auto& [write, at, value] : Steps()) polls += !write && at == epcq::STATUS;
        return polls;
    }

    std::unique_ptr<EpcqController> epcq;
};

constexpr uint32_t OP = epcq::OPERATION;

}  // namespace

// Each operation is a write enable, the argument and the operation code, each written by
// read-modify-write of the operation register, then the status poll; a word is a write enable
// and a store, with no poll.
TEST_F(EpcqControllerTest, OperationRegisterSequences) {
    epcq->DisableWriteProtection();
    EXPECT_EQ(Steps(), (std::vector<Step>{{false, OP, 0},
                                          {true, OP, 0x4},
                                          {false, OP, 0x4},
                                          {true, OP, 0x1904},
                                          {false, OP, 0x1904},
                                          {true, OP, 0x1903},
                                          {false, epcq::STATUS, 0}}));
    EXPECT_EQ(Board().EpcqProtection(), 0x19u);

    bus.ClearAccesses();
    epcq->EraseFlashSector(0x1FF);
    epcq->WriteWord(0x400001, 0x12345678);
    EXPECT_EQ(epcq->ReadWord(0x400001), 0x12345678u);
    EXPECT_EQ(Steps(), (std::vector<Step>{{false, OP, 0x1903},
                                          {true, OP, 0x1904},
                                          {false, OP, 0x1904},
                                          {true, OP, 0x1FF04},
                                          {false, OP, 0x1FF04},
                                          {true, OP, 0x1FF02},
                                          {false, epcq::STATUS, 0},
                                          {false, OP, 0x1FF02},
                                          {true, OP, 0x1FF04},
                                          {true, 0x1000004, 0x12345678},
                                          {false, 0x1000004, 0x12345678}}));

    bus.ClearAccesses();
    epcq->EnableWriteProtection();
    EXPECT_EQ(std::get<2>(Steps()[3]), 0x0F04u);
    EXPECT_EQ(Board().EpcqProtection(), epcq::PROTECT_ALL);
    EXPECT_EQ(Board().EpcqRefusedWrites(), 0u);
}

// The sector argument is the 16-bit field: higher bits are cut.
TEST_F(EpcqControllerTest, SectorArgumentIsSixteenBits) {
    epcq->DisableWriteProtection();
    bus.ClearAccesses();
    epcq->EraseFlashSector(0x10000 + 300);
    EXPECT_EQ(std::get<2>(Steps()[5]), (300u << 8) | epcq::OP_ERASE_SECTOR);
    EXPECT_EQ(Board().EpcqSectorErases(300), 1u);
}

// An erase is polled every 50 ms until the flash is idle.
TEST_F(EpcqControllerTest, EraseWaitsForTheFlash) {
    SetTimes(std::chrono::nanoseconds(0), std::chrono::milliseconds(120));
    epcq->DisableWriteProtection();
    bus.ClearAccesses();
    const auto start = std::chrono::steady_clock::now();
    epcq->EraseFlashSector(256);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
    EXPECT_GE(StatusPolls(), 3u);
    EXPECT_LE(StatusPolls(), 4u);
}

// A protection change is polled every second, with one "." on the console after each sleep; the
// change fails when the flash is still busy at the poll after the first sleep.
TEST_F(EpcqControllerTest, ProtectionChangePollsEverySecond) {
    SetTimes(std::chrono::milliseconds(500), std::chrono::nanoseconds(0));
    testing::internal::CaptureStdout();
    epcq->DisableWriteProtection();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ".");
    EXPECT_EQ(StatusPolls(), 2u);

    SetTimes(std::chrono::milliseconds(1500), std::chrono::nanoseconds(0));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Failure<EpcqControllerException>([&] { epcq->EnableWriteProtection(); }),
              "EnableWriteProtection timeout");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ".");
}

// Words beyond the 32 MiB flash lie outside the window: refused without any access.
TEST_F(EpcqControllerTest, WordsBeyondTheFlashAreRefused) {
    const std::string message = "Flash word 0x800000 is beyond the flash of 0x800000 words";
    EXPECT_EQ(Failure<EpcqControllerException>([&] { epcq->WriteWord(0x800000, 0); }), message);
    EXPECT_EQ(Failure<EpcqControllerException>([&] { epcq->ReadWord(0x800000); }), message);
    EXPECT_TRUE(bus.Accesses().empty());
    EXPECT_EQ(epcq->ReadWord(0x7FFFFF), 0xFFFFFFFFu);
}

// Progress is i * 100 / n and stays below 100 up to the largest file and word count.
TEST(EpcqProgressTest, PercentStaysBelowHundred) {
    EXPECT_EQ(EpcqController::Percent(0, 256), 0.0f);
    EXPECT_EQ(EpcqController::Percent(64, 256), 25.0f);
    EXPECT_EQ(EpcqController::Percent(255, 256), 99.609375f);
    for (uint64_t n : {uint64_t{0x400000}, uint64_t{0x1000003}}) {
        EXPECT_LT(EpcqController::Percent(n - 1, n), 100.0f) << n;
    }
}

TEST(EpcqImageTest, WordsOfAProcessedFile) {
    std::vector<uint8_t> file(32 + 6, 0xAA);
    for (uint8_t i = 0; i < 6; ++i) file[32 + i] = i + 1;
    EXPECT_EQ(EpcqController::ImageWords(file),
              (std::vector<uint32_t>{0x04030201, 0x0605, 0, 0, 0, 0, 0, 0, 0}));
}
