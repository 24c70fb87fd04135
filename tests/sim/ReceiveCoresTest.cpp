// The receive path's cores as the bring-up meets them: JESD204B receivers, transceiver
// reconfiguration windows and the RX DMA dispatcher, with their faults.

#include <stdexcept>
#include <thread>

#include "SimTestSupport.h"
#include "datapath/MSGDMARegisters.h"
#include "module/JESD204BRegisters.h"

namespace {

namespace map = kaldo::board;
namespace jesd = kaldo::jesd;
namespace xcvr = kaldo::xcvr;
namespace msgdma = kaldo::msgdma;
using namespace std::chrono_literals;
using sim::BoardFault;
using simtest::Clock;
using simtest::InTime;
using simtest::Late;
using simtest::Until;

constexpr uint32_t DISPATCHER_IDLE = (1u << 1) | (1u << 3);  // descriptor, response buffers empty

class SimReceive : public simtest::OpenBoardTest {
protected:
    void SetUp() override {
        // The base set-up must come first, because it provides the open board whose timing is
        // changed here.
        OpenBoardTest::SetUp();
        sim::BoardTiming timing = Board().Timing();
        // The delays are long enough to catch the busy, stopping and resetting states with a
        // register read. Tests that do not look at those phases put the default timing back.
        timing.xcvrAccess = 20ms;
        timing.xcvrCalibration = 30ms;
        timing.dispatcherStop = 20ms;
        timing.dispatcherReset = 30ms;
        Board().SetTiming(timing);
    }
    uint32_t Busy(uint64_t window, uint32_t channel) const {
        // Each channel has its own block inside the window, so channel 3 is read at three block
        // sizes plus the offset of the busy register.
        return Read(window + channel * xcvr::CHANNEL_WINDOW + xcvr::BUSY);
    }
    uint32_t DispatcherStatus() const { return Read(map::RX_DMA_DISPATCHER + msgdma::STATUS); }
    void DispatcherControl(uint32_t value) const {
        Write(map::RX_DMA_DISPATCHER + msgdma::CONTROL, value);
    }
};

TEST_F(SimReceive, ReceiveSettingsHoldWhatTheHostWrites) {
    Write(map::RX_START, 0xDEADBEEF);
    Write(map::RX_DECIMATION, 3);
    EXPECT_EQ(Read(map::RX_START), 0xDEADBEEFu);
    EXPECT_EQ(Read(map::RX_DECIMATION), 3u);
    EXPECT_EQ(Read(map::RX_START + 4), 0u);  // the word behind is no setting
    // The read behind the settings returned zero, but the board counts it as an access that no
    // core claimed.
    EXPECT_EQ(Board().UnclaimedAccessCount(), 1u);
}

TEST_F(SimReceive, JesdLaneControlsStoreAndErrorFlagsClearByWritingOne) {
    for (uint64_t core : {map::JESD_0, map::JESD_1}) {
        SCOPED_TRACE(core);
        for (uint32_t reg : jesd::LANE_CONTROL) {
            Write(core + reg, 0x10 | jesd::LANE_BIT);
            EXPECT_EQ(Read(core + reg), 0x10 | jesd::LANE_BIT);
        }
        // Poke sets the flags directly, since a bus write would clear them instead. Writing 0x006
        // over 0x1FE then clears bits 1 and 2 and leaves 0x1F8.
        Board().Poke(map::BAR, core + jesd::RX_ERR0, 0x1FE);
        Write(core + jesd::RX_ERR0, 0x006);
        EXPECT_EQ(Read(core + jesd::RX_ERR0), 0x1F8u);
        EXPECT_EQ(Read(core + jesd::RX_ERR1), 0u);
    }
    // Flags set by Poke are not an injected fault, so nothing was recorded.
    EXPECT_FALSE(Board().FaultFired(BoardFault::JesdErrors));
}

TEST_F(SimReceive, InjectedJesdErrorsShowOnTheirCoreAndStay) {
    // Core 1 gets bit 2 in its first error register and bit 3 in the second. The fault counts as
    // fired once the host reads an error from that core, not when it is injected.
    Board().InjectJesdErrors(1, 1u << 2, 1u << 3);
    EXPECT_EQ(Read(map::JESD_0 + jesd::RX_ERR0), 0u);
    EXPECT_EQ(Read(map::JESD_0 + jesd::RX_ERR1), 0u);
    EXPECT_FALSE(Board().FaultFired(BoardFault::JesdErrors)) << "core 0 is clean";
    EXPECT_EQ(Read(map::JESD_1 + jesd::RX_ERR0), 1u << 2);
    EXPECT_TRUE(Board().FaultFired(BoardFault::JesdErrors));
    // Writing ones clears ordinary flags, but an injected error shows again on the next read.
    Write(map::JESD_1 + jesd::RX_ERR1, 0xFFFFFFFF);
    EXPECT_EQ(Read(map::JESD_1 + jesd::RX_ERR1), 1u << 3) << "the link keeps failing";

    // Two zero masks end the fault, clear its record and make the flags read zero.
    Board().InjectJesdErrors(1, 0, 0);
    EXPECT_FALSE(Board().FaultFired(BoardFault::JesdErrors));
    EXPECT_EQ(Read(map::JESD_1 + jesd::RX_ERR0), 0u);
    EXPECT_THROW(Board().InjectJesdErrors(2, 1, 0), std::out_of_range);
}

TEST_F(SimReceive, ReconfigBusyFlagsRiseOnRequestAndHandOver) {
    // One channel from each window, at the two ends of the channel range, catches a mix-up of
    // either the window or the channel offset.
    const std::pair<uint64_t, uint32_t> channels[] = {{map::XCVR_RECONFIG_0, 0},
                                                      {map::XCVR_RECONFIG_1, 3}};
    for (const auto& [window, channel] : channels) {
        SCOPED_TRACE(window + channel);
        const uint64_t base = window + channel * xcvr::CHANNEL_WINDOW;
        // Flipping the lowest bit gives 1 for channel 0 and 2 for channel 3, so the neighbour
        // stays within channels 0 to 3.
        const uint32_t neighbour = channel ^ 1;
        // Taken before the request, so the measured wait cannot come out shorter than the 20 ms
        // the model holds the flag.
        auto start = Clock::now();
        Write(base + xcvr::ARBITRATION, xcvr::ARBITRATION_REQUEST_USER);
        EXPECT_EQ(Busy(window, channel), xcvr::BUSY_ACCESS);
        EXPECT_EQ(Busy(window, neighbour), 0u);
        const auto granted = Until(start, [&] { return Busy(window, channel) == 0; });
        ASSERT_TRUE(granted);
        EXPECT_GE(*granted, 20ms);

        Write(base + xcvr::CALIBRATION_ENABLES, xcvr::CAL_RX_ENABLE);
        EXPECT_EQ(Read(base + xcvr::CALIBRATION_ENABLES), xcvr::CAL_RX_ENABLE);
        // The clock restarts here because calibration begins with the hand-over below, not with
        // the enable bits written above.
        start = Clock::now();
        Write(base + xcvr::ARBITRATION, xcvr::ARBITRATION_TO_CALIBRATION);
        EXPECT_EQ(Read(base + xcvr::ARBITRATION), xcvr::ARBITRATION_TO_CALIBRATION);
        EXPECT_EQ(Busy(window, channel), xcvr::BUSY_CALIBRATION);
        const auto calibrated = Until(start, [&] { return Busy(window, channel) == 0; });
        ASSERT_TRUE(calibrated);
        EXPECT_GE(*calibrated, 30ms);
    }
}

TEST_F(SimReceive, StuckBusyFlagStaysWhateverTheChannelDoes) {
    Board().SetTransceiverBusyStuck(1, 2, xcvr::BUSY_CALIBRATION);
    // Setting the fault is not enough to record it. Reading channel 1 of the same window or
    // channel 2 of the other does not count either; only a read that shows the stuck flag does.
    EXPECT_FALSE(Board().FaultFired(BoardFault::TransceiverBusyStuck));
    EXPECT_EQ(Busy(map::XCVR_RECONFIG_1, 1), 0u);
    EXPECT_EQ(Busy(map::XCVR_RECONFIG_0, 2), 0u);
    EXPECT_FALSE(Board().FaultFired(BoardFault::TransceiverBusyStuck)) << "healthy channels";
    EXPECT_EQ(Busy(map::XCVR_RECONFIG_1, 2), xcvr::BUSY_CALIBRATION);
    EXPECT_TRUE(Board().FaultFired(BoardFault::TransceiverBusyStuck));

    // The default timing replaces the fixture's long calibration, so the flag still being up after
    // the pause comes from the fault and not from a calibration in progress.
    Board().SetTiming(sim::BoardTiming{});
    Write(map::XCVR_RECONFIG_1 + 2 * xcvr::CHANNEL_WINDOW, xcvr::ARBITRATION_TO_CALIBRATION);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(Busy(map::XCVR_RECONFIG_1, 2), xcvr::BUSY_CALIBRATION);
    // A mask of zero releases the flag.
    Board().SetTransceiverBusyStuck(1, 2, 0);
    EXPECT_EQ(Busy(map::XCVR_RECONFIG_1, 2), 0u);
    EXPECT_THROW(Board().SetTransceiverBusyStuck(0, 4, xcvr::BUSY_ACCESS), std::out_of_range);
}

TEST_F(SimReceive, DispatcherStopsThenResetsToItsResetState) {
    using namespace msgdma;
    EXPECT_EQ(DispatcherStatus(), DISPATCHER_IDLE);
    // Declared outside the attempts below, so that the waits after them measure from the attempt
    // that was accepted.
    Clock::time_point start;
    // The reading is valid only if it was taken within the 20 ms the stop needs. If the thread was
    // held up, the attempt returns nothing and its reading is not used.
    const uint32_t stopping = InTime([&]() -> std::optional<uint32_t> {
        DispatcherControl(0);  // a late attempt left it stopped
        start = Clock::now();
        DispatcherControl(CONTROL_STOP | CONTROL_GLOBAL_IRQ_ENABLE);
        const uint32_t status = DispatcherStatus();
        if (Late(start, 20ms)) return std::nullopt;
        return status;
    });
    // While the stop is under way the status still reads as idle, without the stopped flag.
    EXPECT_EQ(stopping, DISPATCHER_IDLE) << "stopping";
    const auto stopped = Until(start, [&] { return DispatcherStatus() & STATUS_STOPPED; });
    ASSERT_TRUE(stopped);
    EXPECT_GE(*stopped, 20ms);

    const auto [resetting, control] = InTime([&]() -> std::optional<std::pair<uint32_t, uint32_t>> {
        // A late attempt's reset ended the stop: stop again.
        DispatcherControl(CONTROL_STOP | CONTROL_GLOBAL_IRQ_ENABLE);
        // The reset must begin from a finished stop, otherwise the stopped flag expected below
        // might be missing.
        EXPECT_TRUE(Until(Clock::now(), [&] { return DispatcherStatus() & STATUS_STOPPED; }));
        // Plants a pending interrupt for the reset to clear. The poked value has no stopped flag,
        // yet the status read later shows one, so that flag does not come from the poked word.
        Board().Poke(map::BAR, map::RX_DMA_DISPATCHER + STATUS, DISPATCHER_IDLE | STATUS_IRQ);
        start = Clock::now();
        DispatcherControl(CONTROL_STOP | CONTROL_RESET | CONTROL_GLOBAL_IRQ_ENABLE);
        const std::pair readings{DispatcherStatus(), Read(map::RX_DMA_DISPATCHER + CONTROL)};
        if (Late(start, 30ms)) return std::nullopt;
        return readings;
    });
    // During the reset the old status stays visible, with the planted interrupt and the stopped
    // flag, and the resetting flag is added.
    EXPECT_EQ(resetting, DISPATCHER_IDLE | STATUS_IRQ | STATUS_STOPPED | STATUS_RESETTING);
    EXPECT_EQ(control, CONTROL_STOP | CONTROL_GLOBAL_IRQ_ENABLE)
        << "reset is a command, not a setting";
    const auto reset = Until(start, [&] { return !(DispatcherStatus() & STATUS_RESETTING); });
    ASSERT_TRUE(reset);
    EXPECT_GE(*reset, 30ms);
    // Finishing the reset drops the interrupt, the stopped state and the control bits together,
    // although stop had been written along with the reset.
    EXPECT_EQ(DispatcherStatus(), DISPATCHER_IDLE) << "running, no interrupt pending";
    EXPECT_EQ(Read(map::RX_DMA_DISPATCHER + CONTROL), 0u);
}

TEST_F(SimReceive, DispatcherResumesWhenStopIsCleared) {
    using namespace msgdma;
    Board().SetTiming(sim::BoardTiming{});
    DispatcherControl(CONTROL_STOP);
    ASSERT_TRUE(Until(Clock::now(), [&] { return DispatcherStatus() & STATUS_STOPPED; }));
    DispatcherControl(0);
    // Resuming takes no time in the model: the first read after clearing stop already shows no
    // stopped flag.
    EXPECT_EQ(DispatcherStatus(), DISPATCHER_IDLE);
    Board().Poke(map::BAR, map::RX_DMA_DISPATCHER + STATUS, DISPATCHER_IDLE | STATUS_IRQ);
    // The write also has ones in the stopped and buffer-empty positions. Those bits are not
    // affected, and the interrupt flag alone is cleared.
    Write(map::RX_DMA_DISPATCHER + STATUS, STATUS_IRQ | STATUS_STOPPED | DISPATCHER_IDLE);
    EXPECT_EQ(DispatcherStatus(), DISPATCHER_IDLE) << "the interrupt clears by writing 1";
}

TEST_F(SimReceive, DispatcherFaults) {
    using namespace msgdma;
    Board().SetTiming(sim::BoardTiming{});
    Board().SetDispatcherNeverStops();
    Board().SetDispatcherNeverLeavesReset();
    // These faults are recorded when the host gives the command they spoil: the stop command fires
    // the first, and the reset command below fires the second.
    EXPECT_FALSE(Board().FaultFired(BoardFault::DispatcherNeverStops));
    DispatcherControl(CONTROL_STOP);
    EXPECT_TRUE(Board().FaultFired(BoardFault::DispatcherNeverStops));
    EXPECT_FALSE(Board().FaultFired(BoardFault::DispatcherNeverLeavesReset));
    DispatcherControl(CONTROL_STOP | CONTROL_RESET);
    EXPECT_TRUE(Board().FaultFired(BoardFault::DispatcherNeverLeavesReset));
    std::this_thread::sleep_for(5ms);
    // The missing stopped flag shows that the reset was accepted without a completed stop, and the
    // resetting flag is still up after the pause.
    EXPECT_EQ(DispatcherStatus(), DISPATCHER_IDLE | STATUS_RESETTING) << "never stopped";
}

}  // namespace
