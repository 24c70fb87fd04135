/*
 * Keeps one table that turns a fault's name and number into a call on a Board. FindFaultSwitch
 * looks a name up without regard to case and hands back a pointer into the table that
 * FaultSwitches builds. The caller is to check its number against the entry's maximum, or take the
 * usual value when none was given, and then pass it to arm. The arm functions neither check the
 * range nor hold state of their own, so that check has to come first.
 */
#include "sim/config/FaultSwitches.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "module/BoardMap.h"
#include "module/JESD204BRegisters.h"
#include "sim/board/Board.h"

namespace sim {

namespace {

namespace map = kaldo::board;

// Fills both number fields of a switch without an argument; the arm functions of those rows ignore
// what they are passed.
constexpr uint64_t NONE = 0;
// One flag of RX_ERR0 that breaks the link: CSR_LANE_DESKEW_ERR.
constexpr const kaldo::jesd::ErrorFlag& JESD_FLAG = kaldo::jesd::ERROR_FLAGS[3];
// The flag is picked by its position in ERROR_FLAGS, so this stops the build if a reordered table
// puts a flag of another register, or one not marked linkError, at index 3.
static_assert(JESD_FLAG.reg == kaldo::jesd::RX_ERR0 && JESD_FLAG.linkError);
constexpr uint64_t JESD_FLAGS = uint64_t{1} << JESD_FLAG.bit;
constexpr uint64_t UCD_ADDRESS = 0x11;                    // the power sequencer on the module's bus
constexpr uint64_t SLOW_RATE = 10'000'000;                // bytes per second of a slow engine
constexpr auto STRETCH = std::chrono::microseconds(100);  // a clock-stretching device, per byte
constexpr uint64_t FLASH_APPLICATION = 0x1000000;         // first word of the EPCQ application area

// Passing both ends of both ranges makes std::equal compare lengths too, so "jesderrors" matches
// "JesdErrors" while "Jesd" does not. The first argument must end in a null character, since its
// length is counted.
bool Same(const char* a, const std::string& b) {
    return std::equal(b.begin(), b.end(), a, a + std::char_traits<char>::length(a),
                      [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

const std::vector<FaultSwitch>& FaultSwitches() {
    // Built on the first call and unchanged until program exit, so pointers to its entries may be
    // kept. Each maximum must fit the type its arm function casts to: 127 fits the uint8_t of an
    // I2C address and UINT32_MAX a uint32_t, so a checked number loses no bits. A row with a null
    // argument text takes no number.
    static const std::vector<FaultSwitch> switches = {
        {"SpiNeverReady", "the SPI master's BAR 4 offset", map::LMK_SPI, map::TX_FPGA_UPDATE_1,
         [](Board& b, uint64_t window) { b.SetSpiNeverReady(window); }},
        {"AfeNoReadBack", "the AFE, 0 or 1", 0, 1,
         [](Board& b, uint64_t afe) { b.SetAfeNoReadBack(static_cast<uint32_t>(afe)); }},
        {"LmkLocksLate", "the programming attempt the PLLs lock from", 2, 1000,
         [](Board& b, uint64_t k) { b.SetLmkLocksFromAttempt(static_cast<uint32_t>(k)); }},
        {"LmkNeverLocks", nullptr, NONE, NONE, [](Board& b, uint64_t) { b.SetLmkNeverLocks(); }},
        {"LmkPll2NeverLocks", nullptr, NONE, NONE,
         [](Board& b, uint64_t) { b.SetLmkPll2NeverLocks(); }},
        {"CorePllNeverLocks", nullptr, NONE, NONE,
         [](Board& b, uint64_t) { b.SetCorePllNeverLocks(); }},
        {"TransceiversNeverReady", "the transceiver groups, bit 0 and bit 1", 3, 3,
         [](Board& b, uint64_t g) { b.SetTransceiversNeverReady(static_cast<uint32_t>(g)); }},
        {"Ddr4NeverCalibrates", nullptr, NONE, NONE,
         [](Board& b, uint64_t) { b.SetDdr4NeverCalibrates(); }},
        {"Ddr4CalibrationFails", nullptr, NONE, NONE,
         [](Board& b, uint64_t) { b.SetDdr4CalibrationFails(); }},
        {"JesdErrors", "the JESD204B receiver, 0 or 1", 0, 1,
         [](Board& b, uint64_t core) {
             b.InjectJesdErrors(static_cast<uint32_t>(core), JESD_FLAGS, 0);
         }},
        {"TransceiverBusyStuck", "the reconfiguration window, 0 or 1 (channel 0)", 0, 1,
         [](Board& b, uint64_t window) {
             b.SetTransceiverBusyStuck(static_cast<uint32_t>(window), 0, kaldo::xcvr::BUSY_ACCESS);
         }},
        {"DispatcherNeverStops", nullptr, NONE, NONE,
         [](Board& b, uint64_t) { b.SetDispatcherNeverStops(); }},
        {"DispatcherNeverLeavesReset", nullptr, NONE, NONE,
         [](Board& b, uint64_t) { b.SetDispatcherNeverLeavesReset(); }},
        {"DispatcherStalled", nullptr, NONE, NONE,
         [](Board& b, uint64_t) { b.SetDispatcherStallsMidReceive(); }},
        {"I2cAddressNacks", "the 7-bit address", UCD_ADDRESS, 127,
         [](Board& b, uint64_t a) { b.SetI2cAddressNacks(static_cast<uint8_t>(a)); }},
        {"I2cBusyStuck", nullptr, NONE, NONE, [](Board& b, uint64_t) { b.SetI2cBusyStuck(); }},
        {"I2cClockStretch", "the 7-bit address (100 us per byte)", UCD_ADDRESS, 127,
         [](Board& b, uint64_t a) { b.SetI2cClockStretch(static_cast<uint8_t>(a), STRETCH); }},
        {"PcieDmaStalled", "the descriptors of a table copied before the stall", 0, 16384,
         [](Board& b, uint64_t k) { b.SetPcieDmaStalled(true, static_cast<uint32_t>(k)); }},
        {"PcieDmaSlow", "bytes per second", SLOW_RATE, UINT32_MAX,
         [](Board& b, uint64_t rate) { b.SetPcieDmaSlow(rate); }},
        {"EpcqBusyStuck", "the sector erase it starts from", 1, UINT32_MAX,
         [](Board& b, uint64_t from) {
             b.SetEpcqBusyStuck(EpcqOperation::SectorErase, static_cast<uint32_t>(from));
         }},
        {"EpcqWordStuck", "the flash byte address", FLASH_APPLICATION, 0x1FFFFFC,
         [](Board& b, uint64_t address) { b.SetEpcqWordStuck(address); }},
        {"TxFpgaStuckBusy", "the TX FPGA, 0 to 3", 0, 3,
         [](Board& b, uint64_t chip) { b.SetTxFpgaStuckBusy(static_cast<uint32_t>(chip)); }},
        {"TxFpgaBadPage", "the page of TX FPGA 0", 0, 2047,
         [](Board& b, uint64_t page) { b.SetTxFpgaBadPage(0, static_cast<int64_t>(page)); }},
        {"BackplaneI2cAddressNacks", nullptr, NONE, NONE,
         [](Board& b, uint64_t) { b.SetHvSupplyNacks(); }},
        {"BackplaneI2cBusyStuck", nullptr, NONE, NONE,
         [](Board& b, uint64_t) { b.SetBackplaneI2cBusyStuck(); }},
        {"BackplaneFlashBusyStuck", nullptr, NONE, NONE,
         [](Board& b, uint64_t) { b.SetBackplaneFlashBusyStuck(); }},
        {"HvSupplyOverload", nullptr, NONE, NONE,
         [](Board& b, uint64_t) { b.SetHvSupplyOverload(); }},
        {"UcdRailFault", "the rail, 0 to 23", 0, 23,
         [](Board& b, uint64_t rail) { b.SetUcdRailFault(static_cast<uint32_t>(rail)); }},
    };
    return switches;
}

// The pointer refers to an entry of the static table, so the caller does not own it and must test
// for nullptr before using it. Names in the table have to differ by more than case, since the
// first match wins.
const FaultSwitch* FindFaultSwitch(const std::string& name) {
    for (const FaultSwitch& s : FaultSwitches()) {
        if (Same(s.name, name)) return &s;
    }
    return nullptr;
}

}  // namespace sim
