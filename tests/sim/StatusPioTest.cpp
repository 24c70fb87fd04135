// The status PIO inputs that follow the reset PIO: core PLL lock, transceiver groups ready and
// DDR4 calibration, and the faults that hold them.

#include <string>
#include <thread>

#include "SimTestSupport.h"
#include "frontend/PIORegisters.h"

namespace {

namespace map = kaldo::board;
namespace pio = kaldo::pio;
using namespace std::chrono_literals;
using sim::BoardFault;
using simtest::Clock;
using simtest::Until;

// Comparing with this whole mask asks for both groups; the fault table uses it to show one group
// up while the other is held.
constexpr uint32_t TRANSCEIVERS = map::STATUS_XCVR_GROUP0_READY | map::STATUS_XCVR_GROUP1_READY;
// Includes the failed bit, so a masked value equal to STATUS_DDR4_CALIBRATED also proves that no
// failure is shown.
constexpr uint32_t DDR4 = map::STATUS_DDR4_CALIBRATED | map::STATUS_DDR4_FAILED;

class SimStatus : public simtest::OpenBoardTest {
protected:
    // Starts from the board's current timing, so the fields not named here keep their values. The
    // tests call it before the reset edge they watch.
    void SetTimes(std::chrono::nanoseconds pll, std::chrono::nanoseconds xcvr,
                  std::chrono::nanoseconds ddr4) {
        sim::BoardTiming timing = Board().Timing();
        timing.corePllLock = pll;
        timing.transceiversReady = xcvr;
        timing.ddr4Calibration = ddr4;
        Board().SetTiming(timing);
    }
    uint32_t Status() const { return Read(map::STATUS_PIO + pio::DATA); }
    // OUTSET and OUTCLEAR take just the bits to change, so no test has to read the reset outputs
    // back and merge them.
    void SetReset(uint32_t bits) const { Write(map::RESET_PIO + pio::OUTSET, bits); }
    void ClearReset(uint32_t bits) const { Write(map::RESET_PIO + pio::OUTCLEAR, bits); }
};

TEST_F(SimStatus, CorePllAndTransceiversComeUpAWhileAfterTheirResets) {
    SetTimes(20ms, 30ms, 1ms);
    const struct {
        uint32_t reset;
        uint32_t inputs;
        std::chrono::milliseconds time;
    } cases[] = {
        {map::RESET_CORE_PLL, map::STATUS_CORE_PLL_LOCKED, 20ms},
        {map::RESET_XCVR, TRANSCEIVERS, 30ms},
    };
    // Each round leaves its reset released and its inputs up, so the second case starts with the
    // core PLL running again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reset);
        EXPECT_EQ(Status() & c.inputs, c.inputs) << "up since power-up";
        SetReset(c.reset);
        EXPECT_EQ(Status() & c.inputs, 0u) << "held in reset";
        // Taken before the release, so the measured time includes the whole hardware delay and the
        // lower bound below cannot fail through a late start.
        const auto start = Clock::now();
        ClearReset(c.reset);
        // This read has to land within `c.time` of the release, 20 or 30 ms; much shorter times
        // would let a slow host find the input already up.
        EXPECT_EQ(Status() & c.inputs, 0u) << "not yet";
        // Waits for the full mask: with TRANSCEIVERS, one ready group alone does not end the poll.
        const auto up = Until(start, [&] { return (Status() & c.inputs) == c.inputs; });
        ASSERT_TRUE(up);
        EXPECT_GE(*up, c.time);
    }
}

TEST_F(SimStatus, Ddr4CalibratesAWhileAfterItsStartAndForgetsOnClear) {
    // Only the DDR4 time is long here, because this test reads no other input.
    SetTimes(1ms, 1ms, 20ms);
    EXPECT_EQ(Status() & DDR4, 0u) << "not calibrated at power-up";
    const auto start = Clock::now();
    SetReset(map::RESET_DDR4);
    EXPECT_EQ(Status() & DDR4, 0u) << "calibrating";
    // Either bit ends the poll, so a failed calibration stops it at once and is told apart by the
    // exact comparison below, not by a timeout.
    const auto done = Until(start, [&] { return Status() & DDR4; });
    ASSERT_TRUE(done);
    EXPECT_GE(*done, 20ms);
    EXPECT_EQ(Status() & DDR4, map::STATUS_DDR4_CALIBRATED);
    ClearReset(map::RESET_DDR4);
    EXPECT_EQ(Status() & DDR4, 0u);
}

// The forced value wins over the reset in both directions: locked while the reset is held, then
// unlocked after it is released.
TEST_F(SimStatus, SetCorePllLockedReplacesTheModel) {
    Board().SetCorePllLocked(true);
    SetReset(map::RESET_CORE_PLL);
    EXPECT_EQ(Status() & map::STATUS_CORE_PLL_LOCKED, map::STATUS_CORE_PLL_LOCKED);
    Board().SetCorePllLocked(false);
    ClearReset(map::RESET_CORE_PLL);
    // Without this pause a zero could simply mean that the lock had not come up yet.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(Status() & map::STATUS_CORE_PLL_LOCKED, 0u);
}

struct FaultCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*arm)(sim::Board& board);
    BoardFault fault;
    uint32_t reset;
    bool startBySetting;  // DDR4 starts when its bit is set, the others when theirs is released
    // Wider than the faulty bit where a neighbour must keep working: for TransceiverGroup0 both
    // groups are read and group 1 alone is expected.
    uint32_t shown;       // the inputs the fault acts on
    uint32_t expected;    // what they show once the hardware has had its time
};

// The transceiver argument is a bit mask of the groups to hold, 0x1 for group 0 and 0x2 for group
// 1; without an argument both are held.
const FaultCase FAULTS[] = {
    {"CorePll", [](sim::Board& b) { b.SetCorePllNeverLocks(); }, BoardFault::CorePllNeverLocks,
     map::RESET_CORE_PLL, false, map::STATUS_CORE_PLL_LOCKED, 0},
    {"TransceiverGroup0", [](sim::Board& b) { b.SetTransceiversNeverReady(0x1); },
     BoardFault::TransceiversNeverReady, map::RESET_XCVR, false, TRANSCEIVERS,
     map::STATUS_XCVR_GROUP1_READY},
    {"TransceiverGroup1", [](sim::Board& b) { b.SetTransceiversNeverReady(0x2); },
     BoardFault::TransceiversNeverReady, map::RESET_XCVR, false, TRANSCEIVERS,
     map::STATUS_XCVR_GROUP0_READY},
    {"BothTransceiverGroups", [](sim::Board& b) { b.SetTransceiversNeverReady(); },
     BoardFault::TransceiversNeverReady, map::RESET_XCVR, false, TRANSCEIVERS, 0},
    {"Ddr4NeverCalibrates", [](sim::Board& b) { b.SetDdr4NeverCalibrates(); },
     BoardFault::Ddr4NeverCalibrates, map::RESET_DDR4, true, DDR4, 0},
    {"Ddr4CalibrationFails", [](sim::Board& b) { b.SetDdr4CalibrationFails(); },
     BoardFault::Ddr4CalibrationFails, map::RESET_DDR4, true, DDR4, map::STATUS_DDR4_FAILED},
};

class SimStatusFault : public SimStatus, public ::testing::WithParamInterface<FaultCase> {};

// The fault fires on the reset edge that would start its input, and holds the input.
TEST_P(SimStatusFault, HoldsItsInput) {
    const FaultCase& c = GetParam();
    SetTimes(1ms, 1ms, 1ms);
    c.arm(Board());
    // Puts the reset bit on the side opposite its starting edge. Neither arming the fault nor this
    // step may count as firing.
    c.startBySetting ? ClearReset(c.reset) : SetReset(c.reset);
    EXPECT_FALSE(Board().FaultFired(c.fault));
    // The starting edge itself: DDR4 has its bit set, the others have theirs released. The fault
    // must report firing right here, before any hardware time has passed.
    c.startBySetting ? SetReset(c.reset) : ClearReset(c.reset);
    EXPECT_TRUE(Board().FaultFired(c.fault));
    // Five times the 1 ms set above, so an input that was not held would be up by now.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(Status() & c.shown, c.expected);
}

// The row's text becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Faults, SimStatusFault, ::testing::ValuesIn(FAULTS),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
