/*
 * Makes the simulated board fail at one point of the bring-up and checks which exception
 * Initialize throws. The usual path is to run the earlier steps on a healthy board, set the fault,
 * then call the step that should meet it. The table tests rebuild board and module for each case,
 * and FaultFired confirms that the injected cause was met. Where it matters how far the driver
 * got, the access log is cleared just before the failing call and then searched for reads or
 * writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "BringupFixture.h"
#include "OstrelExceptions.h"
#include "frontend/SPIRegisters.h"
#include "module/JESD204BRegisters.h"

namespace map = kaldo::board;
using velor::OstrelException;
using namespace std::chrono;

namespace {

// Matches the whole trace text, so rewording that message in the driver makes this count 0.
size_t Retries(const RecordingLogger& logger) {
    const auto traces = logger.Messages(velor::TRACE);
    return static_cast<size_t>(
        std::count(traces.begin(), traces.end(), "Can't lock LMK04821 PLLs - retry"));
}

}  // namespace

TEST_F(BringupTest, WrongMainFirmwareFailsBeforeAnyWrite) {
    Board().SetSystemId(0xBD612459);
    bus.ClearAccesses();
    EXPECT_EQ(
        Failure<velor::InvalidVersionException>([&] { module->Initialize(1); }),
        "Incompatible version for Ostrel '0' firmware. Required is one of: bd612458 83ec178c, "
        "actual: bd612459");
    // Reads are allowed, since the ID has to be read; a write would already have changed a board
    // with unknown firmware.
    for (const auto& a : bus.Accesses()) EXPECT_FALSE(a.write) << std::hex << a.offset;
}

TEST_F(BringupTest, ClockPllsLockingAtTheThirdAttempt) {
    Board().SetLmkLocksFromAttempt(3);
    module->Initialize(1);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::LmkLocksLate));
    // The two failed attempts each log a retry; the third locks and logs none.
    EXPECT_EQ(Retries(*logger), 2u);
    EXPECT_EQ(Board().LmkAttempts(), 3u);
}

// Sixteen attempts of just over a second each.
TEST_F(BringupTest, ClockPllsNeverLocking) {
    Board().SetLmkNeverLocks();
    EXPECT_EQ(Failure<OstrelException>([&] { module->Initialize(1); }), "Can't lock LMK04821 PLLs");
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::LmkNeverLocks));
    // The last failed attempt logs a retry as well, so the count equals the attempts instead of
    // being one less.
    EXPECT_EQ(Retries(*logger), 16u);
    EXPECT_EQ(Board().LmkAttempts(), 16u);
}

TEST_F(BringupTest, ReceivePathFailures) {
    // The two JESD cases use different receivers and different error arguments, so a driver that
    // looked at one receiver alone would not pass both.
    struct Case {
        const char* name;
        std::function<void(sim::Board&)> fault;
        sim::BoardFault fired;
        std::string message;
    } cases[] = {
        {"DDR4", [](sim::Board& b) { b.SetDdr4NeverCalibrates(); },
         sim::BoardFault::Ddr4NeverCalibrates, "DDR4 calibraiton failed"},
        {"core PLL", [](sim::Board& b) { b.SetCorePllNeverLocks(); },
         sim::BoardFault::CorePllNeverLocks, "Couldn't lock CORE PLL"},
        {"transceivers", [](sim::Board& b) { b.SetTransceiversNeverReady(0x2); },
         sim::BoardFault::TransceiversNeverReady, "Couldn't reset JESD204B transceivers"},
        {"JESD 0", [](sim::Board& b) { b.InjectJesdErrors(0, 1u << 4, 0); },
         sim::BoardFault::JesdErrors, "JESD204B configuration error"},
        {"JESD 1", [](sim::Board& b) { b.InjectJesdErrors(1, 0, 1u << 9); },
         sim::BoardFault::JesdErrors, "JESD204B configuration error"},
    };
    for (const auto& c : cases) {
        module.reset();  // a fresh board for each fault: no device may be open meanwhile
        bus.Configure(1);
        module.reset(GetOstrel(0, logger));
        BringUp(2);
        c.fault(Board());
        bus.ClearAccesses();
        const auto start = steady_clock::now();
        EXPECT_EQ(Failure<OstrelException>([&] { module->Initialize(3); }), c.message) << c.name;
        EXPECT_TRUE(Board().FaultFired(c.fired)) << c.name;
        // The first three faults are waited for, and the step must not give up within a second.
        // JESD errors are flags rather than a wait, so no minimum time is asked of them.
        if (c.fired != sim::BoardFault::JesdErrors) {
            EXPECT_GT(steady_clock::now() - start, milliseconds(1000)) << c.name;
        }
    }
}

TEST_F(BringupTest, Ddr4FailureNeverStartsTheReceivePath) {
    BringUp(2);
    Board().SetDdr4NeverCalibrates();
    // Power-up sets reset bits through the same register, so without this clear the count of one
    // below would include them.
    bus.ClearAccesses();
    EXPECT_THROW(module->Initialize(3), OstrelException);
    EXPECT_TRUE(WritesTo(map::AFE0_SPI + 4).empty());
    EXPECT_TRUE(WritesTo(map::RESET_PIO + 0x10 /* outset */).size() == 1);  // only the DDR4 start
}

// 0x38 is bits 3 to 5 of the last error argument. Bits 0 and 9 of the same argument do stop step
// 3, as the neighbouring tests show.
TEST_F(BringupTest, JesdFlagsThatDoNotBreakTheLink) {
    BringUp(2);
    // Unexpected K character, not-in-table and disparity errors only.
    Board().InjectJesdErrors(0, 0, 0x38);
    Board().InjectJesdErrors(1, 0, 0x38);
    EXPECT_NO_THROW(module->Initialize(3));
    // Without this the test would also pass if the flags had not reached the driver.
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::JesdErrors));
}

TEST_F(BringupTest, SecondReceiverIsNotReadWhenTheFirstFails) {
    BringUp(2);
    Board().InjectJesdErrors(0, 0, 1u << 0);
    bus.ClearAccesses();
    EXPECT_THROW(module->Initialize(3), OstrelException);
    // The first receiver's second error register was read, then neither of the second receiver's:
    // the driver stops at the first bad receiver instead of collecting the errors of both.
    EXPECT_GT(ReadsOf(map::JESD_0 + kaldo::jesd::RX_ERR1), 0u);
    EXPECT_EQ(ReadsOf(map::JESD_1 + kaldo::jesd::RX_ERR0), 0u);
    EXPECT_EQ(ReadsOf(map::JESD_1 + kaldo::jesd::RX_ERR1), 0u);
}

// Lets a table hold the expected type as a function pointer, since Failure needs it as a template
// argument. The cast on a pointer gives null on a mismatch instead of throwing, and it accepts
// derived types.
template <class E>
bool Is(const std::exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}

TEST_F(BringupTest, ComponentFailuresPassThrough) {
    struct Case {
        const char* name;
        std::function<void(sim::Board&)> fault;
        sim::BoardFault fired;
        bool (*type)(const std::exception&);
        std::string message;
    } cases[] = {
        {"recalibration",
         [](sim::Board& b) { b.SetTransceiverBusyStuck(1, 2, kaldo::xcvr::BUSY_CALIBRATION); },
         sim::BoardFault::TransceiverBusyStuck, Is<kaldo::JESD204BException>,
         "Recalibration error"},
        {"AFE 0", [](sim::Board& b) { b.SetAfeNoReadBack(0); }, sim::BoardFault::AfeNoReadBack,
         Is<kaldo::AFE58JD18Exception>, "AFE58JD18 #0not responding."},
        {"AFE 1", [](sim::Board& b) { b.SetAfeNoReadBack(1); }, sim::BoardFault::AfeNoReadBack,
         Is<kaldo::AFE58JD18Exception>, "AFE58JD18 #1not responding."},
        {"dispatcher stop", [](sim::Board& b) { b.SetDispatcherNeverStops(); },
         sim::BoardFault::DispatcherNeverStops, Is<kaldo::MSGDMAException>,
         "RXDMA dispatcher stop timeout"},
        {"dispatcher reset", [](sim::Board& b) { b.SetDispatcherNeverLeavesReset(); },
         sim::BoardFault::DispatcherNeverLeavesReset, Is<kaldo::MSGDMAException>,
         "RXDMA dispatcher reset timeout"},
    };
    for (const auto& c : cases) {
        module.reset();
        bus.Configure(1);
        module.reset(GetOstrel(0, logger));
        BringUp(2);
        c.fault(Board());
        try {
            module->Initialize(3);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.type(e)) << c.name;
            // The expected message is a std::string, so this compares text and not pointers.
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
        EXPECT_TRUE(Board().FaultFired(c.fired)) << c.name;
        module.reset();  // teardown reports a dispatcher that cannot stop; it must not throw
    }
}

TEST_F(BringupTest, WrongTxFirmwareAfterTheTransmitPathStarted) {
    // Index 3 lands in the top byte, giving b0a0a0a0: one differing byte out of four is enough.
    // Steps 1 to 3 still pass, and step 4 refuses the version.
    Board().SetTxFirmwareVersion(3, 0xB0);
    BringUp(3);
    EXPECT_EQ(
        Failure<velor::InvalidVersionException>([&] { module->Initialize(4); }),
        "Incompatible version for Ostrel '0' TX firmware. Required is one of: a0a0a0a0, actual: "
        "b0a0a0a0");
    // The TX subsystem was started before the test: its multiplier is fixed now.
    EXPECT_THROW(module->SetTxFrequencyRange(2), kaldo::TXSubsystemException);
}

// The only test that waits out the 10 s SPI limit.
TEST_F(BringupTest, SpiMasterThatNeverBecomesReady) {
    // Set before any step, because step 1 already programs the clock chip over this SPI master.
    Board().SetSpiNeverReady(map::LMK_SPI);
    EXPECT_EQ(Failure<kaldo::SPIException>([&] { module->Initialize(1); }), "Timeout");
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::SpiNeverReady));
}
