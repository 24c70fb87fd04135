// The module's TX firmware update over the simulated board's four TX FPGA configuration ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "../common/Failure.h"
#include "../common/RecordingLogger.h"
#include "Ostrel.h"
#include "OstrelExceptions.h"
#include "TxFiles.h"
#include "frontend/SPIRegisters.h"
#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

namespace {

namespace map = kaldo::board;
using sspiwriter::Bytes;

// Indexed by chip from 0, while status texts count from 1: PORTS[1] belongs to "Tx #2/4".
constexpr uint64_t PORTS[] = {map::TX_FPGA_UPDATE_0, map::TX_FPGA_UPDATE_1, map::TX_FPGA_UPDATE_2,
                              map::TX_FPGA_UPDATE_3};
// At 16 bytes a page the image has 384 bytes. A bad page set by a test must lie below this number,
// or the image never touches it.
constexpr size_t PAGES = 24;

// Runs the public module interface against a bus of two boards, with the module on board 0.
// Results are checked on the boards themselves, in flash content, load counts and registers, and
// not only through what the module reports.
class TxUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // The bus is one object for the whole process, so it has to be set up again before each
        // test's module is created.
        bus.Configure(2);
        module.reset(GetOstrel(0, logger));
    }
    // The module has to be gone before the next Configure replaces the boards it works on.
    void TearDown() override { module.reset(); }

    // Writes a programming job's files; returns the algorithm and data file names.
    std::pair<std::string, std::string> Job(const sspiwriter::Job& job) {
        const sspiwriter::Files written = sspiwriter::ProgrammingFiles(job);
        return {files.Write("tx.sea", written.algorithm), files.Write("tx.sed", written.data)};
    }
    // The module clears this bit only after all four FPGAs succeeded. After a failure it stays
    // set, which the failure tests rely on.
    bool UpdateBitHeld(size_t board = 0) {
        return bus.GetBoard(board).Peek(map::BAR, map::CONTROL_PIO) &
               map::CONTROL_TX_FIRMWARE_UPDATE;
    }
    // The flash of a programmed FPGA: the image, then erased pages.
    void ExpectProgrammed(size_t board, uint32_t chip, const Bytes& image) {
        const std::vector<uint8_t> flash = bus.GetBoard(board).TxFpgaFlash(chip);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "Tx #" << chip + 1;
        // Everything behind the image must still be 0xFF, so a write past its last page would show
        // up here.
        EXPECT_TRUE(std::all_of(flash.begin() + image.size(), flash.end(),
                                [](uint8_t byte) { return byte == 0xFF; }));
        EXPECT_TRUE(bus.GetBoard(board).TxFpgaDone(chip));
        // Exactly one load, so a board that has already been through an update cannot pass again
        // without being configured anew.
        EXPECT_EQ(bus.GetBoard(board).TxFpgaLoads(chip), 1u);
    }

    sim::Bus& bus = sim::Bus::Instance();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::unique_ptr<IOstrel> module;
    TxFiles files;
    const Bytes image = sspiwriter::TestImage(PAGES);
};

TEST_F(TxUpdate, ProgramsAllFourFpgas) {
    EXPECT_EQ(module->GetUpdateTxFirmwareProgress(), 0.0f);
    EXPECT_STREQ(module->GetUpdateTxFirmwareStatus(), "") << "no update yet";
    for (bool compressed : {true, false}) {
        const auto [sea, sed] = Job({image, compressed});
        ASSERT_EQ(module->UpdateTxFirmware(sea.c_str(), sed.c_str()), 0) << compressed;
        for (uint32_t chip = 0; chip < 4; ++chip) ExpectProgrammed(0, chip, image);
        EXPECT_FALSE(UpdateBitHeld());
        EXPECT_STREQ(module->GetUpdateTxFirmwareStatus(), "Tx #4/4 firmware update successful");
        const float progress = module->GetUpdateTxFirmwareProgress();
        EXPECT_GT(progress, 0.0f);
        EXPECT_LT(progress, 100.0f) << "the byte count restarted at the verification's rewind";
        // Each round needs fresh boards, or the load count would reach 2 and the second round
        // could pass on the flash content of the first.
        module.reset();
        bus.Configure(2);
        module.reset(GetOstrel(0, logger));
    }
    EXPECT_THAT(logger->Messages(velor::TRACE),
                testing::Contains(
                    "Calling: 'UpdateTxFirmware' with params: seaFilename = " + files.Directory() +
                    "/tx.sea sedFilename = " + files.Directory() + "/tx.sed"));
}

TEST_F(TxUpdate, SecondFpgaFailingStopsTheUpdate) {
    // Chip 1 is Tx #2, and page 5 is within the 24 pages of the image. The FPGAs are updated one
    // after the other, so the first is complete by then and the last two must not have received a
    // command.
    bus.GetBoard(0).SetTxFpgaBadPage(1, 5);
    const auto [sea, sed] = Job({image});
    EXPECT_EQ(module->UpdateTxFirmware(sea.c_str(), sed.c_str()), -1);
    EXPECT_TRUE(bus.GetBoard(0).FaultFired(sim::BoardFault::TxFpgaBadPage));
    EXPECT_STREQ(module->GetUpdateTxFirmwareStatus(), "Tx #2/4 firmware update failed");
    EXPECT_TRUE(UpdateBitHeld());
    ExpectProgrammed(0, 0, image);
    EXPECT_FALSE(bus.GetBoard(0).TxFpgaDone(1)) << "the verification failed before done";
    EXPECT_TRUE(bus.GetBoard(0).TxFpgaCommands(2).empty());
    EXPECT_TRUE(bus.GetBoard(0).TxFpgaCommands(3).empty());
    EXPECT_EQ(
        bus.GetBoard(0).Peek(map::BAR, PORTS[1] + kaldo::spi::CONTROL) & kaldo::spi::CONTROL_SSO,
        0u)
        << "chip select released after the failure";
    // The result says only -1; the record says why.
    EXPECT_EQ(logger->Messages(velor::ERROR),
              std::vector<std::string>{"Tx #2/4 firmware update failed: what the FPGA read back "
                                       "differs from the expected data (engine result -20)"});
}

TEST_F(TxUpdate, FlashThatStaysBusyFailsItsFpga) {
    bus.GetBoard(0).SetTxFpgaStuckBusy(0);
    sspiwriter::Job job{image};
    // The polling loop of the algorithm gives up after five tries, so a flash that is always busy
    // ends in a failure and not in a long wait.
    job.busyTries = 5;
    const auto [sea, sed] = Job(job);
    EXPECT_EQ(module->UpdateTxFirmware(sea.c_str(), sed.c_str()), -1);
    EXPECT_TRUE(bus.GetBoard(0).FaultFired(sim::BoardFault::TxFpgaStuckBusy));
    EXPECT_STREQ(module->GetUpdateTxFirmwareStatus(), "Tx #1/4 firmware update failed");
    EXPECT_TRUE(UpdateBitHeld());
}

// An SPI time-out (after the driver's 10 s) leaves the update failed, not running, with bit 11
// still set.
TEST_F(TxUpdate, TimeOutLeavesTheUpdateFailed) {
    bus.GetBoard(0).SetSpiNeverReady(PORTS[0]);
    const auto [sea, sed] = Job({image});
    // A transport failure reaches the caller as an exception and not as -1, yet the status must
    // read the same as after an ordinary failure.
    EXPECT_EQ(
        Failure<kaldo::SPIException>([&] { module->UpdateTxFirmware(sea.c_str(), sed.c_str()); }),
        "Timeout");
    EXPECT_STREQ(module->GetUpdateTxFirmwareStatus(), "Tx #1/4 firmware update failed");
    EXPECT_TRUE(UpdateBitHeld());
}

// Tx #1 gets eight clocks with itself not selected: slave select 1, one byte 0xFF.
TEST_F(TxUpdate, ClockSendsOneByteToSlaveOne) {
    const std::string sea =
        files.Write("clock.sea", sspiwriter::Algorithm().Clock(100).End().File());
    // Drops the accesses made while the module was created, so that only those of the update are
    // examined.
    bus.ClearAccesses();
    EXPECT_EQ(module->UpdateTxFirmware(sea.c_str(), ""), 0) << "no data file";
    std::vector<uint32_t> port0;  // writes to slave select and txdata of Tx #1
    for (const sim::Access& access : bus.Accesses()) {
        const bool txdata = access.offset == PORTS[0] + kaldo::spi::TXDATA;
        const bool select = access.offset == PORTS[0] + kaldo::spi::SLAVESELECT;
        // Writes to both registers go into one list, which keeps their order: the other slave has
        // to be selected before the byte is sent.
        if (access.write && (txdata || select)) port0.push_back(access.value);
    }
    // The select value is a bit mask, so 2 means slave 1. A single byte follows although the
    // algorithm asks for 100 clocks.
    EXPECT_EQ(port0, (std::vector<uint32_t>{2, 0xFF}));
    EXPECT_TRUE(bus.GetBoard(0).TxFpgaCommands(0).empty()) << "the FPGA saw nothing";
}

// Progress restarts from 0 when the data file is rewound for the verification.
TEST_F(TxUpdate, ProgressDropsWhenTheDataFileIsRewound) {
    const auto [sea, sed] = Job({image});
    // The only variable both threads use at the same time. The two flags below are written by the
    // poller alone and read after the join, so they need no atomic.
    std::atomic<bool> done{false};
    bool dropped = false;
    bool sawUpdating = false;
    std::thread poller([&] {
        float last = 0.0f;
        std::string lastStatus;
        while (!done) {
            const std::string status = module->GetUpdateTxFirmwareStatus();
            const float progress = module->GetUpdateTxFirmwareProgress();
            if (status == "Updating Tx #1/4 firmware") sawUpdating = true;
            // Only a drop under an unchanged status counts. Otherwise the restart between two
            // FPGAs would pass for a rewind. The margin of 20 points leaves out small steps back.
            if (status == lastStatus && last - progress > 20.0f) dropped = true;
            last = progress;
            lastStatus = status;
        }
    });
    // A check that does not leave the test on failure: returning here would destroy a thread that
    // is still running and end the process.
    EXPECT_EQ(module->UpdateTxFirmware(sea.c_str(), sed.c_str()), 0);
    // Must come before the join, since the poller loops until it sees it.
    done = true;
    poller.join();
    EXPECT_TRUE(sawUpdating);
    EXPECT_TRUE(dropped);
}

TEST_F(TxUpdate, BadFileNamesFailBeforeAnyTransfer) {
    // 16 characters of directory, the slash and 60 letters make 77, beyond the 63 that the engine
    // takes.
    const std::string longName = files.Directory() + "/" + std::string(60, 'x');
    const auto [sea, sed] = Job({image});
    bus.ClearAccesses();
    EXPECT_EQ(module->UpdateTxFirmware(longName.c_str(), sed.c_str()), -1);
    EXPECT_EQ(module->UpdateTxFirmware(sea.c_str(), longName.c_str()), -1);
    EXPECT_EQ(module->UpdateTxFirmware(nullptr, nullptr), -1);
    EXPECT_EQ(module->UpdateTxFirmware("/nonexistent.sea", ""), -1);
    EXPECT_STREQ(module->GetUpdateTxFirmwareStatus(), "Tx #1/4 firmware update failed");
    // The last record belongs to the last of the four calls, the one with a file that does not
    // exist.
    EXPECT_EQ(logger->Messages(velor::ERROR).back(),
              "Tx #1/4 firmware update failed: the algorithm file cannot be opened (engine result "
              "-1)");
    // Within the register block of the first port only the control register may have been touched.
    // The other ports need no check here because the update already stopped at Tx #1.
    for (const sim::Access& access : bus.Accesses()) {
        EXPECT_FALSE(access.offset >= PORTS[0] && access.offset < PORTS[0] + 0x20 &&
                     access.offset != PORTS[0] + kaldo::spi::CONTROL)
            << std::hex << access.offset;
    }
}

// The programming engine is one per process: a second module's update waits for the first, and
// both come out right.
TEST_F(TxUpdate, TwoModulesUpdatingAtOnce) {
    std::unique_ptr<IOstrel> second(GetOstrel(1, logger));
    const auto [sea, sed] = Job({image});
    // Neither 0 nor -1, so a result that was never written cannot be taken for one.
    int32_t results[2] = {-5, -5};
    // Each thread writes its own element, and results[1] is read only after the join. Both updates
    // read the same pair of files.
    std::thread other([&] { results[1] = second->UpdateTxFirmware(sea.c_str(), sed.c_str()); });
    results[0] = module->UpdateTxFirmware(sea.c_str(), sed.c_str());
    other.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    for (size_t board = 0; board < 2; ++board) {
        for (uint32_t chip = 0; chip < 4; ++chip) ExpectProgrammed(board, chip, image);
    }
}

}  // namespace

namespace {

// The ports ignore what the hardware would not take, so a wrong driver sequence fails its own
// verification.
TEST_F(TxUpdate, WrongSequencesShowInTheReadBack) {
    const Bytes page(16, 0x5A);
    // Builds a complete job for one page, from which either flag can take out one step: the
    // enabling command or the wait for the end of the erase.
    auto job = [&](bool enable, bool waitAfterErase) {
        sspiwriter::Algorithm a;
        if (enable) a.Command({0xC6, 0, 0, 0});
        a.Command({0x0E, 0x04, 0, 0});
        if (waitAfterErase) a.Repeat(100).Query({0xF0, 0, 0, 0}, {0}, {0x80}).EndRepeat();
        a.Command({0x46, 0, 0, 0}).StartTransaction().Transmit({0x70, 0, 0, 1}).Transmit(page);
        a.EndTransaction().Sleep(1).Command({0x46, 0, 0, 0});
        // The commands bring no answer, so a write that the port ignored shows only here, where
        // all 16 bytes are compared with the page.
        a.Query({0x73, 0, 0, 1}, page).Command({0x26, 0, 0}).End();
        return files.Write("seq.sea", a.File());
    };
    // The full sequence has to pass first; only then can the two failures below be put down to the
    // step left out. The temporary file name lives until the call returns, so its pointer stays
    // valid.
    EXPECT_EQ(module->UpdateTxFirmware(job(true, true).c_str(), ""), 0);
    EXPECT_EQ(module->UpdateTxFirmware(job(false, true).c_str(), ""), -1) << "not enabled";
    EXPECT_EQ(module->UpdateTxFirmware(job(true, false).c_str(), ""), -1) << "erase still busy";
}

}  // namespace
