// The board's core models as the host sees them through BAR 4.

#include <stdexcept>

#include "SimTestSupport.h"
#include "board/I2CRegisters.h"
#include "frontend/PIORegisters.h"
#include "module/PowerdownWatchdogRegisters.h"
#include "transmit/TXRegisters.h"

namespace {

namespace map = kaldo::board;
namespace pio = kaldo::pio;
namespace i2c = kaldo::i2c;
namespace watchdog = kaldo::watchdog;
namespace tx = kaldo::tx;

// Offsets are in bytes, while MANAGEMENT_VERSION counts 32-bit words inside a chip's window, hence
// the factor 4.
uint64_t TxVersionOffset(uint32_t chip) {
    return map::TX_MANAGEMENT + chip * tx::MANAGEMENT_WINDOW + 4 * tx::MANAGEMENT_VERSION;
}

class SimBoard : public simtest::OpenBoardTest {};

TEST_F(SimBoard, StatusPioShowsTheSlotIdInvertedAndThePllLock) {
    for (uint32_t slot = 0; slot <= 7; ++slot) {
        SCOPED_TRACE(slot);
        Board().SetSlotId(slot);
        const uint32_t word = Read(map::STATUS_PIO + pio::DATA);
        // For a 3-bit field, 7 - slot is the same as inverting every bit: slot 5 (101) reads as 2
        // (010).
        EXPECT_EQ((word >> map::STATUS_SLOT_ID_SHIFT) & map::STATUS_SLOT_ID_MASK, 7 - slot);
        EXPECT_EQ(word & map::STATUS_CORE_PLL_LOCKED, map::STATUS_CORE_PLL_LOCKED);
    }
    Board().SetCorePllLocked(false);
    Write(map::STATUS_PIO + pio::DATA, 0xFFFFFFFF);  // inputs: a write changes nothing read
    // The loop left slot 7, whose inverted id is 0, so the slot field adds no bits and the whole
    // word can be compared.
    EXPECT_EQ(Read(map::STATUS_PIO + pio::DATA),
              map::STATUS_XCVR_GROUP0_READY | map::STATUS_XCVR_GROUP1_READY)
        << "slot 7, PLL unlocked, transceivers ready since power-up";
    EXPECT_THROW(Board().SetSlotId(8), std::out_of_range);
}

TEST_F(SimBoard, OutputPiosSetAndClearBits) {
    for (uint64_t base : {map::CONTROL_PIO, map::RESET_PIO, map::SW_TRIGGER_PIO}) {
        SCOPED_TRACE(base);
        // A write to DATA replaces the whole word, while OUTSET and OUTCLEAR touch only the bits
        // given: 0x0F with 0x30 set is 0x3F, and clearing 0x05 from that leaves 0x3A.
        Write(base + pio::DATA, 0x0F);
        Write(base + pio::OUTSET, 0x30);
        EXPECT_EQ(Read(base + pio::DATA), 0x3Fu);
        Write(base + pio::OUTCLEAR, 0x05);
        EXPECT_EQ(Read(base + pio::DATA), 0x3Au);
        EXPECT_EQ(Read(base + pio::OUTSET), 0u) << "write-only";
        EXPECT_EQ(Board().Peek(map::BAR, base + pio::DATA), 0x3Au);
    }
}

TEST_F(SimBoard, ReadOnlyWordsIgnoreWritesAndFollowTheirSetters) {
    EXPECT_EQ(Read(map::SYSTEM_ID), 0xBD612458u);
    EXPECT_EQ(Read(map::TEMPERATURE_SENSOR), 0x1A6u) << "a healthy 20.6 degrees";
    Write(map::SYSTEM_ID, 0);
    Write(map::TEMPERATURE_SENSOR, 0);
    EXPECT_EQ(Read(map::SYSTEM_ID), 0xBD612458u);
    EXPECT_EQ(Read(map::TEMPERATURE_SENSOR), 0x1A6u);
    // The setters stand for the hardware side: they change what the host reads, which the host's
    // own writes above could not do.
    Board().SetSystemId(0x83EC178C);
    Board().SetTemperatureRaw(0x3FF);
    EXPECT_EQ(Read(map::SYSTEM_ID), 0x83EC178Cu);
    EXPECT_EQ(Board().SystemId(), 0x83EC178Cu);
    EXPECT_EQ(Read(map::TEMPERATURE_SENSOR), 0x3FFu);
}

TEST_F(SimBoard, WatchdogPowersUpOnlyFromIdle) {
    const uint64_t base = map::POWERDOWN_WATCHDOG;
    EXPECT_EQ(Read(base + watchdog::STATE), watchdog::STATE_IDLE);
    // A control word without the request bit leaves the watchdog idle.
    Write(base + watchdog::CONTROL, 0);
    EXPECT_EQ(Board().WatchdogState(), watchdog::STATE_IDLE);
    Write(base + watchdog::CONTROL, watchdog::CONTROL_POWERUP_REQUEST);
    EXPECT_EQ(Read(base + watchdog::STATE), watchdog::STATE_ACTIVE);
    EXPECT_EQ(Read(base + watchdog::CONTROL), watchdog::CONTROL_POWERUP_REQUEST);

    Board().SetWatchdogState(watchdog::STATE_POWERED_DOWN);
    // The same request that worked from idle is ignored once the watchdog has powered the board
    // down, so the state stays as it was set.
    Write(base + watchdog::CONTROL, watchdog::CONTROL_POWERUP_REQUEST);
    EXPECT_EQ(Read(base + watchdog::STATE), watchdog::STATE_POWERED_DOWN);
    Write(base + watchdog::STATE, watchdog::STATE_IDLE);  // read-only
    EXPECT_EQ(Board().WatchdogState(), watchdog::STATE_POWERED_DOWN);
    EXPECT_THROW(Board().SetWatchdogState(8), std::out_of_range);

    Write(base + watchdog::PERIOD, 0xFFFFFFFF);
    EXPECT_EQ(Board().WatchdogPeriod(), 0xFFFFFFFFu);
    EXPECT_EQ(Read(base + watchdog::PERIOD), 0xFFFFFFFFu);
}

TEST_F(SimBoard, I2cCoreStartsFromItsResetValues) {
    // RX_DATA is read while the receive level is 0, so its entry also fixes what an empty FIFO
    // answers.
    const std::pair<uint32_t, uint32_t> resets[] = {
        {i2c::CTRL, 0},
        {i2c::ISER, 0},
        {i2c::ISR, 0},
        {i2c::STATUS, 0},
        {i2c::TFR_CMD_FIFO_LVL, 0},
        {i2c::RX_DATA_FIFO_LVL, 0},
        {i2c::RX_DATA, 0},
        {i2c::SCL_LOW, 1},
        {i2c::SCL_HIGH, 1},
        {i2c::SDA_HOLD, 1},
    };
    for (const auto& [reg, reset] : resets) {
        SCOPED_TRACE(reg);
        EXPECT_EQ(Read(map::I2C + reg), reset);
    }
}

TEST_F(SimBoard, I2cRegistersKeepTheirFieldsOnly) {
    // CTRL keeps its low six bits, 0x3F, and SCL_LOW its low 16, so 0x12345 becomes 0x2345. STATUS
    // takes nothing from a write.
    Write(map::I2C + i2c::CTRL, 0xFFFFFFFF);
    EXPECT_EQ(Read(map::I2C + i2c::CTRL), 0x3Fu);
    Write(map::I2C + i2c::SCL_LOW, 0x12345);
    EXPECT_EQ(Read(map::I2C + i2c::SCL_LOW), 0x2345u);
    Write(map::I2C + i2c::STATUS, 1);
    EXPECT_EQ(Read(map::I2C + i2c::STATUS), 0u);
    // NACK_DET is write-1-to-clear; the other flag stays.
    Board().Poke(map::BAR, map::I2C + i2c::ISR, i2c::ISR_NACK_DET | 0x8);
    // The flags were set with Poke because a bus write of 1 clears NACK_DET instead of setting it.
    // Writing that bit alone must leave 0x8 standing.
    Write(map::I2C + i2c::ISR, i2c::ISR_NACK_DET);
    EXPECT_EQ(Read(map::I2C + i2c::ISR), 0x8u);
}

TEST_F(SimBoard, PeekAndPokeCheckTheirOffsetsAndAreNotLogged) {
    Board().Poke(map::BAR, map::CONTROL_PIO, 0x42);
    EXPECT_EQ(Board().Peek(map::BAR, map::CONTROL_PIO), 0x42u);
    EXPECT_EQ(Board().Peek(map::BAR, map::IRQ_SOURCE + 0x800), 0u) << "unclaimed";
    // The Poke and the two Peeks above go past the bus, so tests can look at the board without
    // disturbing an access log they check.
    EXPECT_TRUE(bus.Accesses().empty());
    EXPECT_THROW(Board().Peek(1, 0), std::out_of_range);
    // 0x4000000 is the size of this BAR, so it is the first offset past the end. Peek throws
    // there, whereas Memory answers the same offset with a null pointer.
    EXPECT_THROW(Board().Peek(map::BAR, 0x4000000), std::out_of_range);
    // An offset within the BAR but not on a 32-bit word boundary is a different error,
    // invalid_argument.
    EXPECT_THROW(Board().Peek(map::BAR, map::CONTROL_PIO + 2), std::invalid_argument);
    EXPECT_EQ(Board().Memory(map::BAR, 0x4000000), nullptr);
    EXPECT_EQ(Board().BarSize(map::DMA_BAR), 0x10000u);
    EXPECT_EQ(Board().BarSize(map::BAR), 0x4000000u);
    // Asking the size of a BAR the board lacks gives 0 and does not throw, unlike a Peek into it.
    EXPECT_EQ(Board().BarSize(1), 0u);
}

TEST_F(SimBoard, TxChipVersionsSitInTheManagementMemory) {
    for (uint32_t chip = 0; chip < tx::CHIPS; ++chip) {
        SCOPED_TRACE(chip);
        const uint8_t* version = Board().Memory(map::BAR, TxVersionOffset(chip));
        ASSERT_NE(version, nullptr) << "a memory page";
        // The versions are 0xA1 to 0xA4 for chips 0 to 3.
        EXPECT_EQ(*version, 0xA1 + chip);
        EXPECT_EQ(Board().TxFirmwareVersion(chip), 0xA1 + chip);
        EXPECT_NE(Board().Memory(map::BAR, map::TX_FPGA_REGISTERS + chip * tx::CHIP_WINDOW),
                  nullptr);
    }
    Board().SetTxFirmwareVersion(2, 0x5C);
    // The version set for chip 2 shows in the management memory as well, and chip 3 keeps its
    // 0xA4, so the windows do not overlap.
    EXPECT_EQ(Board().Peek(map::BAR, TxVersionOffset(2)), 0x5Cu);
    EXPECT_EQ(Board().TxFirmwareVersion(3), 0xA4u);
    EXPECT_THROW(Board().SetTxFirmwareVersion(4, 0xA0), std::out_of_range);

    Reconfigure();
    EXPECT_EQ(Board().TxFirmwareVersion(2), 0xA3u) << "a new board has its own versions";
}

// A new board is healthy again: default timing, no fault armed or fired.
TEST_F(SimBoard, ConfigureHealsTheBoard) {
    sim::BoardTiming slow;
    slow.spiBit = std::chrono::milliseconds(1);
    Board().SetTiming(slow);
    EXPECT_EQ(Board().Timing().spiBit, slow.spiBit);
    // This fault is armed but not set off before the board is replaced, so only the transfers at
    // the end can tell whether it was dropped.
    Board().SetAfeNoReadBack(0);
    Board().SetCorePllNeverLocks();
    // The core PLL is put into reset and released again; after this pulse the armed fault counts
    // as fired.
    Write(map::RESET_PIO + pio::OUTSET, map::RESET_CORE_PLL);
    Write(map::RESET_PIO + pio::OUTCLEAR, map::RESET_CORE_PLL);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::CorePllNeverLocks));

    Reconfigure();
    EXPECT_EQ(Board().Timing().spiBit, sim::BoardTiming{}.spiBit);
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::CorePllNeverLocks));
    // Register 1 is written, read-back turned on and the register read. Were the fault from before
    // still armed on chip 0, the last answer would be 0 and not 0x74.
    Transfer(map::AFE0_SPI, 0x010074);
    Transfer(map::AFE0_SPI, 0x000002);
    EXPECT_EQ(Transfer(map::AFE0_SPI, 0x010000), 0x74u);
}

}  // namespace
