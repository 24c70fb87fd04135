// LatticeRemoteUpdate's SPI transport on a TX FPGA configuration port of the simulated board.
#include <gtest/gtest.h>

#include "../common/Failure.h"
#include "../common/SimDevice.h"
#include "OstrelExceptions.h"
#include "TxFiles.h"
#include "firmware/LatticeRemoteUpdate.h"
#include "frontend/SPIRegisters.h"

namespace {

namespace map = kaldo::board;
using kaldo::LatticeRemoteUpdate;
using namespace std::chrono_literals;

// Drives the transport directly, without the module, on the first of the TX ports.
class TxPort : public SimDeviceTest {
protected:
    void SetUp() override {
        // The base class goes first because the update object is built on its device; TearDown
        // runs the other way round for the same reason.
        SimDeviceTest::SetUp();
        // The short limit of 50 ms keeps the time-out test quick.
        update = std::make_unique<LatticeRemoteUpdate>(device.get(), map::BAR,
                                                       map::TX_FPGA_UPDATE_0, 50ms);
    }
    void TearDown() override {
        update.reset();
        SimDeviceTest::TearDown();
    }
    // Reads the register from the simulated board itself, so the check does not depend on the
    // transport under test.
    uint32_t Control() {
        return Board().Peek(map::BAR, map::TX_FPGA_UPDATE_0 + kaldo::spi::CONTROL);
    }

    std::unique_ptr<LatticeRemoteUpdate> update;
    TxFiles files;
};

TEST_F(TxPort, WholeBytesOnly) {
    uint8_t bytes[2] = {0x0E, 0x04};
    using Error = LatticeRemoteUpdate::LatticeRemoteUpdateException;
    // Counts are in bits: 12 would end in the middle of the second byte, while 16 covers the array
    // exactly.
    EXPECT_EQ(Failure<Error>([&] { update->Transmit(bytes, 12); }), "trCount % 8 != 0");
    EXPECT_EQ(Failure<Error>([&] { update->Receive(bytes, 9); }), "rcCount % 8 != 0");
    update->Transmit(bytes, 16);
    update->Receive(bytes, 8);
    EXPECT_EQ(bytes[0], 0x00) << "an opcode byte is answered with 0";
}

// A port that never becomes ready times out; the update is failed, not left running, and chip
// select is released.
TEST_F(TxPort, TimeOutFailsTheUpdate) {
    const sspiwriter::Files job = sspiwriter::ProgrammingFiles({sspiwriter::TestImage(2)});
    const std::string sea = files.Write("a.sea", job.algorithm);
    const std::string sed = files.Write("d.sed", job.data);
    Board().SetSpiNeverReady(map::TX_FPGA_UPDATE_0);
    EXPECT_EQ(update->State(), LatticeRemoteUpdate::NEVER_RUN);
    // The exception must pass through Update to the caller, and the state must still change to
    // FAILED on the way.
    EXPECT_EQ(Failure<kaldo::SPIException>([&] { update->Update(sea.c_str(), sed.c_str()); }),
              "Timeout");
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::SpiNeverReady));
    EXPECT_EQ(update->State(), LatticeRemoteUpdate::FAILED);
    EXPECT_EQ(Control() & kaldo::spi::CONTROL_SSO, 0u);

    Board().SetSpiNeverReady(map::TX_FPGA_UPDATE_0, false);
    // Uses the same object and files again, so success here means that the failed run left nothing
    // behind in the engine or the port.
    EXPECT_EQ(update->Update(sea.c_str(), sed.c_str()), 0) << "the engine is free again";
    EXPECT_EQ(update->State(), LatticeRemoteUpdate::SUCCEEDED);
}

}  // namespace
