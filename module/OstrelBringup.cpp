// Bring-up of the board: power, clocks, SYSREF, DDR4 and the receive path, the transmit path.
#include <fmt/format.h>

#include <thread>

#include "OstrelExceptions.h"
#include "module/BoardMap.h"
#include "module/Ostrel.h"
#include "pcie/Poll.h"

namespace velor {

using namespace kaldo;
using namespace std::chrono_literals;

namespace {

// Every attempt may use up the whole initTimeout, so step 1 can take about 16 times initTimeout
// before it gives up.
constexpr int CLOCK_ATTEMPTS = 16;
constexpr auto PULSE = std::chrono::microseconds(1000);
constexpr auto STATUS_POLL = std::chrono::microseconds(1);

}  // namespace

bool Ostrel::IsPowereddown() {
    Trace("Calling: 'IsPowereddown'");
    return powerdownWatchdog.IsPowereddown();
}

void Ostrel::Synchronize() {
    Trace("Calling: 'Synchronize'");
    controlPio.Pulse(board::CONTROL_SYNC, PULSE);
}

// Run the steps in the order 1 to 4, which nothing here enforces: step 3 releases the resets that
// step 1 applies, and step 4 takes the transmit path out of the state Powerup put it in. A failure
// leaves as an exception; any other number throws without touching the board.
void Ostrel::Initialize(int32_t step) {
    Trace("Calling: 'Initialize' with params: step = {}", step);
    switch (step) {
        case 1:
            CheckMainFirmware();
            Powerup();
            for (int attempt = 0; attempt < CLOCK_ATTEMPTS; ++attempt) {
                // InitializeClocks returns true on failure, so the first attempt that locks leaves
                // the function here.
                if (!InitializeClocks()) return;
                logger->log(TRACE, "Can't lock LMK04821 PLLs - retry");
            }
            throw OstrelException("Can't lock LMK04821 PLLs");
        case 2:
            InitializeSysref();
            return;
        case 3:
            InitializeDDR4();
            InitializeRX();
            return;
        case 4:
            InitializeTX();
            CheckTxFirmware();
            return;
        default:
            throw OstrelException("Wrong initialization step");
    }
}

// Hold the receive path in reset, start DDR4 calibration from reset, ask the watchdog for power
// and put the transmit path into its powered, held state.
void Ostrel::Powerup() {
    Trace("Calling: 'Powerup'");
    // These four stay set until InitializeRX clears them one at a time, in this same order.
    resetPio.SetBits(board::RESET_CORE_PLL);
    resetPio.SetBits(board::RESET_XCVR);
    resetPio.SetBits(board::RESET_JESD_CSR);
    resetPio.SetBits(board::RESET_JESD_LINK);
    // This bit works the other way round from the four above: cleared it holds DDR4 in reset, and
    // InitializeDDR4 sets it to let calibration run.
    resetPio.ClearBits(board::RESET_DDR4);
    powerdownWatchdog.Powerup();
    controlPio.ClearBits(board::CONTROL_TX_RESET);
    controlPio.SetBits(board::CONTROL_TX_POWER);
    controlPio.SetBits(board::CONTROL_TX_HOLD);
}

// One attempt: program the clock chip and give both PLLs until initTimeout to lock. True when
// they did not lock.
bool Ostrel::InitializeClocks() {
    Trace("Calling: 'InitializeClocks'");
    controlPio.SetBits(board::CONTROL_CLOCKS);
    lmk.Configure(txFrequencyRange);
    const auto start = std::chrono::steady_clock::now();
    // The locks are read before the time is checked, so even a zero initTimeout gets one reading.
    // PLL2 is asked only once PLL1 reports lock.
    while (!(lmk.IsPll1Locked() && lmk.IsPll2Locked())) {
        if (std::chrono::steady_clock::now() - start > initTimeout) return true;
    }
    std::this_thread::sleep_for(1ms);
    return false;
}

void Ostrel::InitializeSysref() {
    Trace("Calling: 'InitializeSysref'");
    lmk.EnableSysref();
}

bool Ostrel::InitializeDDR4() {
    Trace("Calling: 'InitializeDDR4'");
    resetPio.SetBits(board::RESET_DDR4);
    WaitForStatus(board::STATUS_DDR4_CALIBRATED, "DDR4 calibraiton failed");
    return true;
}

// A mask of several bits counts as reached when any one of them is set. That is why InitializeRX,
// which needs both transceiver groups, polls with a predicate of its own.
void Ostrel::WaitForStatus(uint32_t bits, const char* message) {
    PollUntil<OstrelException>([&] { return (statusPio.Read() & bits) != 0; }, initTimeout,
                               STATUS_POLL, message);
}

void Ostrel::InitializeRX() {
    Trace("Calling: 'InitializeRX'");
    resetPio.Pulse(board::RESET_RX, PULSE);
    std::this_thread::sleep_for(100ns);
    afe[0].Initialize();
    afe[1].Initialize();
    xcvrReconfig[0].Recalibrate();
    xcvrReconfig[1].Recalibrate();
    // From here the resets come off along the clock path: the transceivers are released only after
    // the core PLL has locked, and the JESD blocks only after both transceiver groups are ready.
    resetPio.ClearBits(board::RESET_CORE_PLL);
    WaitForStatus(board::STATUS_CORE_PLL_LOCKED, "Couldn't lock CORE PLL");
    resetPio.ClearBits(board::RESET_XCVR);
    PollUntil<OstrelException>(
        [&] {
            const bool group0 = statusPio.Read() & board::STATUS_XCVR_GROUP0_READY;
            const bool group1 = statusPio.Read() & board::STATUS_XCVR_GROUP1_READY;
            return group0 && group1;
        },
        initTimeout, STATUS_POLL, "Couldn't reset JESD204B transceivers");
    resetPio.ClearBits(board::RESET_JESD_CSR);
    jesd[0].ConfigureLanes();
    jesd[1].ConfigureLanes();
    // The link leaves reset last, once both receivers have their lanes configured; the millisecond
    // after it lets errors show before they are read.
    resetPio.ClearBits(board::RESET_JESD_LINK);
    std::this_thread::sleep_for(1ms);
    for (const auto& receiver : jesd) {
        if (JESD204B::HasLinkError(receiver.ReadErrors())) {
            throw OstrelException("JESD204B configuration error");
        }
    }
    resetPio.Pulse(board::RESET_RX_LINK, PULSE);
    ResetDispatcher();
}

// The transmit subsystem gets the range at once, but the clock chip gets it from txFrequencyRange
// when InitializeClocks next runs, so set it before step 1.
void Ostrel::SetTxFrequencyRange(int32_t range) {
    Trace("Calling: 'SetTxFrequencyRange' with params: range = {}", range);
    txFrequencyRange = range;
    txSubsystem.SetFrequencyMultiplier(range);
}

}  // namespace velor
