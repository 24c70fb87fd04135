// The simulated EPCQ controller and flash, driven register by register: the flash must make a
// wrong driver sequence visible in what it holds.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../common/SimDevice.h"
#include "firmware/EpcqRegisters.h"
#include "pcie/RegisterBlock.h"

namespace board = kaldo::board;
namespace epcq = kaldo::epcq;

namespace {

constexpr uint32_t ERASED = 0xFFFFFFFF;
constexpr uint64_t SECTOR_WORDS = 0x4000;

class EpcqFlashTest : public SimDeviceTest {
protected:
    void SetUp() override {
        SimDeviceTest::SetUp();
        SetEraseTime(std::chrono::nanoseconds(0));
        control = std::make_unique<kaldo::RegisterBlock>(device.get(), board::BAR, board::EPCQ_CSR);
        memory =
            std::make_unique<kaldo::RegisterBlock>(device.get(), board::BAR, board::EPCQ_MEMORY);
    }
    void SetEraseTime(std::chrono::nanoseconds erase) {
        sim::BoardTiming timing = Board().Timing();
        timing.epcqStatusWrite = std::chrono::nanoseconds(0);
        timing.epcqSectorErase = erase;
        Board().SetTiming(timing);
    }
    void Operation(uint32_t code, uint32_t argument = 0) {
        control->Write(epcq::OPERATION, (argument << epcq::OPERATION_ARGUMENT_SHIFT) | code);
    }
    void WriteEnable() { Operation(epcq::OP_WRITE_ENABLE); }
    void Protect(uint32_t setting) {
        WriteEnable();
        Operation(epcq::OP_WRITE_PROTECTION, setting);
    }
    void Erase(uint32_t sector) {
        WriteEnable();
        Operation(epcq::OP_ERASE_SECTOR, sector);
    }
    void Program(uint64_t word, uint32_t value) {
        WriteEnable();
        memory->Write(4 * word, value);
    }
    bool Busy() { return control->Read(epcq::STATUS) & epcq::STATUS_BUSY; }

    std::unique_ptr<kaldo::RegisterBlock> control;
    std::unique_ptr<kaldo::RegisterBlock> memory;
};

}  // namespace

// Programming clears bits only; an erase sets the whole sector back to ones.
TEST_F(EpcqFlashTest, ProgramClearsBitsAndEraseSetsThem) {
    Protect(0);
    const uint64_t word = 300 * SECTOR_WORDS + 7;
    Program(word, 0xF0F0F0F0);
    Program(word, 0xFF00FF00);
    EXPECT_EQ(memory->Read(4 * word), 0xF000F000u);
    Erase(300);
    EXPECT_EQ(memory->Read(4 * word), ERASED);
    EXPECT_EQ(Board().EpcqRefusedWrites(), 0u);
}

// Each erase, status write or word needs a write enable of its own.
TEST_F(EpcqFlashTest, WithoutWriteEnableNothingChanges) {
    Protect(0);
    const uint64_t word = 400 * SECTOR_WORDS;
    memory->Write(4 * word, 0);  // no write enable
    Program(word + 1, 0x11111111);
    memory->Write(4 * (word + 2), 0);  // the enable went to the word before
    Board().LoadEpcqFlash(4 * (word + 3), {0x12345678});
    Operation(epcq::OP_ERASE_SECTOR, 400);
    Operation(epcq::OP_WRITE_PROTECTION, epcq::PROTECT_ALL);
    EXPECT_EQ(Board().EpcqFlashWords(4 * word, 4),
              (std::vector<uint32_t>{ERASED, 0x11111111, ERASED, 0x12345678}));
    EXPECT_EQ(Board().EpcqProtection(), 0u);
    EXPECT_EQ(Board().EpcqSectorErases(400), 0u);
    EXPECT_EQ(Board().EpcqRefusedWrites(), 4u);
}

// A protection level n covers 2^(n-1) sectors from the top, or from the bottom with bit 4. A new
// board's flash is fully protected.
TEST_F(EpcqFlashTest, ProtectionCoversBlocksOfSectors) {
    EXPECT_EQ(Board().EpcqProtection(), epcq::PROTECT_ALL);
    struct Case {
        uint32_t setting;
        uint32_t firstProtected, lastProtected;  // first > last: none
    } cases[] = {{0x00, 1, 0},   {0x0F, 0, 511},   {0x19, 0, 255}, {0x01, 511, 511}, {0x11, 0, 0},
                 {0x0A, 0, 511}, {0x09, 256, 511}, {0x1A, 0, 511}, {0x03, 508, 511}};
    for (const auto& c : cases) {
        Protect(c.setting);
        for (uint32_t sector : {0u, 1u, 255u, 256u, 507u, 508u, 510u, 511u}) {
            const uint64_t before = Board().EpcqSectorErases(sector);
            Erase(sector);
            const bool protectedSector = sector >= c.firstProtected && sector <= c.lastProtected;
            EXPECT_EQ(Board().EpcqSectorErases(sector) - before, protectedSector ? 0u : 1u)
                << "setting " << c.setting << " sector " << sector;
        }
    }
    // A word in a protected sector does not program either.
    Protect(epcq::PROTECT_FACTORY_IMAGE);
    Program(5, 0);
    EXPECT_EQ(memory->Read(4 * 5), ERASED);
}

// While an erase runs the flash shows busy and ignores everything else; afterwards it is idle and
// takes commands again.
TEST_F(EpcqFlashTest, BusyFlashIgnoresCommands) {
    Protect(0);
    SetEraseTime(std::chrono::milliseconds(30));
    const uint64_t word = 301 * SECTOR_WORDS;
    Erase(300);
    EXPECT_TRUE(Busy());
    Program(word, 0);
    Erase(301);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_FALSE(Busy());
    EXPECT_EQ(memory->Read(4 * word), ERASED);
    EXPECT_EQ(Board().EpcqSectorErases(301), 0u);
    EXPECT_EQ(Board().EpcqRefusedWrites(), 2u);
    Program(word, 0);
    EXPECT_EQ(memory->Read(4 * word), 0u);
}

// A stuck busy starts at the chosen operation, fires only once the host polls it, and ends when
// the switch is set again.
TEST_F(EpcqFlashTest, StuckBusyFault) {
    Protect(0);
    Board().SetEpcqBusyStuck(sim::EpcqOperation::SectorErase, 2);
    Erase(256);
    EXPECT_FALSE(Busy());
    Erase(257);
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::EpcqBusyStuck));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(Busy());
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::EpcqBusyStuck));
    Board().SetEpcqBusyStuck(sim::EpcqOperation::SectorErase, 0);
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::EpcqBusyStuck));
    EXPECT_FALSE(Busy());
    Erase(258);
    EXPECT_FALSE(Busy());
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::EpcqBusyStuck));
}

// A stuck word keeps its bits and fires when a program would have changed it; erasing works.
TEST_F(EpcqFlashTest, StuckWordFault) {
    Protect(0);
    const uint64_t word = 256 * SECTOR_WORDS + 3;
    Board().SetEpcqWordStuck(4 * word);
    Program(word, ERASED);  // changes nothing: does not fire
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::EpcqWordStuck));
    Program(word, 0x0);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::EpcqWordStuck));
    EXPECT_EQ(memory->Read(4 * word), ERASED);
    Program(word + 1, 0x0);
    EXPECT_EQ(memory->Read(4 * (word + 1)), 0u);
    Board().SetEpcqWordStuck(4 * word, false);
    Program(word, 0x0);
    EXPECT_EQ(memory->Read(4 * word), 0u);
}

TEST_F(EpcqFlashTest, BoardApiChecksAddresses) {
    EXPECT_THROW(Board().EpcqFlashWords(2, 1), std::invalid_argument);
    EXPECT_THROW(Board().EpcqFlashWords(0x2000000, 1), std::out_of_range);
    EXPECT_THROW(Board().EpcqFlashWords(0x1FFFFFC, 2), std::out_of_range);
    EXPECT_THROW(Board().LoadEpcqFlash(0x1FFFFFC, {1, 2}), std::out_of_range);
    EXPECT_THROW(Board().SetEpcqWordStuck(0x2000000), std::out_of_range);
    EXPECT_THROW(Board().EpcqSectorErases(512), std::out_of_range);
    EXPECT_EQ(Board().EpcqFlashWords(0x1FFFFFC, 1), std::vector<uint32_t>{ERASED});
    EXPECT_EQ(Board().Peek(board::BAR, board::EPCQ_MEMORY + 0x1FFFFFC), ERASED);
}
