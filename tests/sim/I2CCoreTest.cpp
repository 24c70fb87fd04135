// The I2C host core: commands that wait for the enable, FIFO levels and busy time at the bus's
// pace, received bytes in order, and NACKs that skip to the end of the transfer.

#include <thread>
#include <vector>

#include "SimTestSupport.h"
#include "board/I2CRegisters.h"

namespace {

namespace map = kaldo::board;
using namespace kaldo::i2c;
using namespace std::chrono_literals;
using Event = sim::I2cEvent;
using Kind = sim::I2cEvent::Kind;
using simtest::Clock;
using simtest::Until;

// Queues command words in the host core's TFR_CMD FIFO and watches the levels, STATUS and ISR
// while the core works them off at the pace of SCL. Tests of results enable the core, queue a
// transfer, wait for idle and then compare the received bytes or the device's registers and
// events. Tests of timing first slow SCL down, so that reads made right after queueing find the
// transfer still running. They take their start time before the first command, so a slow host can
// only lengthen the measured time and the lower bounds still hold.
constexpr uint8_t DEVICE = 0x11;  // a register device in the power sequencer's place
constexpr uint8_t ABSENT = 0x50;
constexpr uint32_t ISR_RX_OVER = 1u << 4;

// The address is shifted past the direction bit: 0x11 becomes 0x22, with the START flag added.
uint32_t AddressWrite(uint8_t address) {
    return TFR_CMD_STA | uint32_t{address} << 1;
}
uint32_t AddressRead(uint8_t address) {
    return AddressWrite(address) | TFR_CMD_RW_D;
}

// SetUp leaves the core disabled, so that a test can fill the FIFO or set the SCL times before it
// calls Enable.
class SimI2c : public simtest::OpenBoardTest {
protected:
    void SetUp() override {
        OpenBoardTest::SetUp();
        Board().AttachI2cRegisterDevice(DEVICE);
    }
    uint32_t Reg(uint32_t reg) const { return Read(map::I2C + reg); }
    void Command(uint32_t word) const { Write(map::I2C + TFR_CMD, word); }
    void Commands(const std::vector<uint32_t>& words) const {
        for (uint32_t word : words) Command(word);
    }
    void Enable() const { Write(map::I2C + CTRL, CTRL_EN); }
    // SCL low and high times in 8 ns core clocks: a byte takes 9 periods of both.
    void SetScl(uint32_t low, uint32_t high) const {
        Write(map::I2C + SCL_LOW, low);
        Write(map::I2C + SCL_HIGH, high);
    }
    bool Idle() const { return !(Reg(STATUS) & STATUS_CORE_STATUS); }
    void WaitIdle() const {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(Until(Clock::now(), [&] { return Idle(); }));
    }
    // Takes exactly count reads without looking at the level; reads past the last received byte
    // give 0x00.
    std::vector<uint8_t> Drain(size_t count) const {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(Reg(RX_DATA)));
        return bytes;
    }
};

TEST_F(SimI2c, CommandsWaitInTheFifoUntilTheCoreIsEnabled) {
    // Three commands: the address, the register pointer 0x05, and the value 0x2A with the STOP.
    Commands({AddressWrite(DEVICE), 0x05, 0x2A | TFR_CMD_STO});
    EXPECT_EQ(Reg(TFR_CMD_FIFO_LVL), 3u);
    EXPECT_TRUE(Idle()) << "a disabled core does not run";
    EXPECT_TRUE(Board().I2cEvents(DEVICE).empty());

    Enable();
    WaitIdle();
    EXPECT_EQ(Reg(TFR_CMD_FIFO_LVL), 0u);
    EXPECT_EQ(Board().I2cRegister(DEVICE, 0x05), 0x2Au);
    const std::vector<Event> seen = {
        {Kind::StartWrite}, {Kind::Write, 0x05}, {Kind::Write, 0x2A}, {Kind::Stop}};
    EXPECT_EQ(Board().I2cEvents(DEVICE), seen);
    EXPECT_EQ(Reg(ISR) & ISR_NACK_DET, 0u);
}

TEST_F(SimI2c, CommandFifoHolds256Commands) {
    // The core stays disabled, so it takes nothing out while the FIFO fills.
    for (uint32_t i = 0; i < FIFO_DEPTH + 1; ++i) Command(0);
    EXPECT_EQ(Reg(TFR_CMD_FIFO_LVL), FIFO_DEPTH) << "the 257th command found no room";
}

TEST_F(SimI2c, FifoLevelsAndBusyFollowTheBus) {
    constexpr uint32_t CLOCKS = 0x8000;  // per SCL half: a byte takes 9 x 2 x 0x8000 x 8 ns
    // 18 x 32768 x 8 ns is about 4.7 ms, long enough for the register reads below to fall within
    // the first byte.
    constexpr auto BYTE = 9 * 2 * CLOCKS * 8ns;
    for (uint8_t reg = 0; reg < 3; ++reg) Board().SetI2cRegister(DEVICE, reg, 0xB0 + reg);
    SetScl(CLOCKS, CLOCKS);
    Enable();
    const auto start = Clock::now();
    // Four bytes on the bus: the address, then three reads, the last with the STOP.
    Commands({AddressRead(DEVICE), 0, 0, TFR_CMD_STO});
    EXPECT_EQ(Reg(TFR_CMD_FIFO_LVL), 3u) << "the address byte has begun";
    EXPECT_EQ(Reg(RX_DATA_FIFO_LVL), 0u);
    EXPECT_FALSE(Idle());

    const auto emptied = Until(start, [&] { return Reg(TFR_CMD_FIFO_LVL) == 0; });
    ASSERT_TRUE(emptied);
    // The bytes begin at 0, 1, 2 and 3 BYTE, so the FIFO cannot be empty before 3 BYTE, about 14.2
    // ms.
    EXPECT_GE(*emptied, 3 * BYTE) << "the last command leaves when its byte begins";
    const auto received = Until(start, [&] { return Reg(RX_DATA_FIFO_LVL) == 3; });
    ASSERT_TRUE(received);
    // The third read is the fourth byte on the bus and ends at 4 BYTE, about 18.9 ms.
    EXPECT_GE(*received, 4 * BYTE) << "a byte read arrives at the end of its byte";
    EXPECT_TRUE(Idle());
    // One read more than was received, to see what an empty FIFO returns.
    EXPECT_EQ(Drain(4), (std::vector<uint8_t>{0xB0, 0xB1, 0xB2, 0x00})) << "then empty";
    EXPECT_EQ(Reg(RX_DATA_FIFO_LVL), 0u);
}

TEST_F(SimI2c, RepeatedStartReadsFromThePointerWritten) {
    for (uint8_t reg = 0; reg < 4; ++reg) Board().SetI2cRegister(DEVICE, 0x40 + reg, 0xA0 + reg);
    Enable();
    // The second START comes with no STOP before it; the pointer 0x40 set by the write part must
    // carry over to the read.
    Commands({AddressWrite(DEVICE), 0x40, AddressRead(DEVICE), 0, 0, 0, TFR_CMD_STO});
    WaitIdle();
    EXPECT_EQ(Drain(Reg(RX_DATA_FIFO_LVL)), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
    // No Stop stands between the write and StartRead: the device sees a single one, at the very
    // end.
    const std::vector<Event> seen = {{Kind::StartWrite}, {Kind::Write, 0x40}, {Kind::StartRead},
                                     {Kind::Read, 0xA0}, {Kind::Read, 0xA1},  {Kind::Read, 0xA2},
                                     {Kind::Read, 0xA3}, {Kind::Stop}};
    EXPECT_EQ(Board().I2cEvents(DEVICE), seen);
}

TEST_F(SimI2c, ATransferWithoutItsStopHoldsTheBus) {
    Enable();
    Commands({AddressWrite(DEVICE), 0x01});
    std::this_thread::sleep_for(1ms);  // far longer than two bytes at the reset timing
    EXPECT_FALSE(Idle());
    // With no START this goes on with the open transfer: 0x01 was taken as the pointer, so 0x02
    // lands in register 1.
    Command(0x02 | TFR_CMD_STO);
    WaitIdle();
    EXPECT_EQ(Board().I2cRegister(DEVICE, 0x01), 0x02u);
}

TEST_F(SimI2c, NackedAddressSkipsTheRestOfItsTransfer) {
    Enable();
    Commands({AddressWrite(ABSENT), 0x05, 0x99 | TFR_CMD_STO});
    EXPECT_TRUE(Reg(ISR) & ISR_NACK_DET);
    WaitIdle();
    // The skipped commands leave the FIFO too, up to and including the one with the STOP.
    EXPECT_EQ(Reg(TFR_CMD_FIFO_LVL), 0u);
    EXPECT_TRUE(Board().I2cEvents(DEVICE).empty()) << "the skipped bytes went nowhere";

    // A NACKed read receives nothing; a NACKed address left without the rest of its transfer is
    // followed by the next transfer: its START runs.
    Commands({AddressRead(ABSENT), 0, TFR_CMD_STO, AddressRead(ABSENT), AddressWrite(DEVICE), 0x05,
              0x99 | TFR_CMD_STO});
    // The queue held a complete read, a lone address and a complete write; only the write finds a
    // device.
    WaitIdle();
    EXPECT_EQ(Reg(RX_DATA_FIFO_LVL), 0u);
    EXPECT_EQ(Board().I2cRegister(DEVICE, 0x05), 0x99u);
    EXPECT_TRUE(Reg(ISR) & ISR_NACK_DET) << "the flag stays until cleared";
    Write(map::I2C + ISR, ISR_NACK_DET);
    EXPECT_EQ(Reg(ISR), 0u);
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::I2cAddressNacks)) << "absent, not a fault";
}

TEST_F(SimI2c, NackShowsWhenItsByteEnds) {
    constexpr uint32_t CLOCKS = 0x8000;
    constexpr auto BYTE = 9 * 2 * CLOCKS * 8ns;
    SetScl(CLOCKS, CLOCKS);
    Enable();
    const auto start = Clock::now();
    Commands({AddressWrite(ABSENT), 0x05 | TFR_CMD_STO});
    EXPECT_EQ(Reg(ISR) & ISR_NACK_DET, 0u) << "the acknowledge bit is still to come";
    // An early clear must not cancel the NACK that comes later.
    Write(map::I2C + ISR, ISR_NACK_DET);  // clears nothing yet
    const auto nacked = Until(start, [&] { return Reg(ISR) & ISR_NACK_DET; });
    ASSERT_TRUE(nacked);
    // Only the address byte takes bus time; the skipped 0x05 needs none.
    EXPECT_GE(*nacked, BYTE);
    EXPECT_TRUE(Idle()) << "the rest of the transfer was skipped";
}

TEST_F(SimI2c, StretchingDeviceLengthensEachOfItsBytes) {
    Board().SetI2cClockStretch(DEVICE, 2ms);
    Board().AttachI2cRegisterDevice(0x12);
    Enable();
    Commands({AddressWrite(0x12), 0x05, 0x2A | TFR_CMD_STO});
    WaitIdle();
    // The fault counts as fired only once the stretching device itself is addressed.
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::I2cClockStretch)) << "another device";

    const auto start = Clock::now();
    Commands({AddressWrite(DEVICE), 0x05, 0x2A | TFR_CMD_STO});
    const auto idle = Until(start, [&] { return Idle(); });
    ASSERT_TRUE(idle);
    // The address, the pointer and the value are each stretched by 2 ms, so at least 6 ms pass.
    EXPECT_GE(*idle, 3 * 2ms);
    EXPECT_EQ(Board().I2cRegister(DEVICE, 0x05), 0x2Au);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::I2cClockStretch));
}

TEST_F(SimI2c, ReceivedByteWithNoRoomIsLost) {
    // Enabled before queueing, since the 258 commands below exceed the FIFO's 256 places: the core
    // has to take some out meanwhile.
    Enable();
    Command(AddressRead(DEVICE));
    for (uint32_t i = 0; i < FIFO_DEPTH; ++i) Command(0);
    // This is the 257th byte to read, one more than the receive FIFO holds.
    Command(TFR_CMD_STO);
    WaitIdle();
    EXPECT_EQ(Reg(RX_DATA_FIFO_LVL), FIFO_DEPTH);
    // Compares the whole register: the overflow is flagged and nothing else, so there was no NACK.
    EXPECT_EQ(Reg(ISR), ISR_RX_OVER);
}

TEST_F(SimI2c, BusyStuckFaultKeepsCoreStatusSet) {
    Board().SetI2cBusyStuck();
    Enable();
    Commands({AddressWrite(DEVICE), 0x03, 0x33 | TFR_CMD_STO});
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::I2cBusyStuck)) << "STATUS not read yet";
    // A fixed sleep, because waiting for idle would run into its timeout while the fault holds the
    // status bit.
    std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(Idle());
    // It is the STATUS read inside Idle that makes the fault fire.
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::I2cBusyStuck));
    EXPECT_EQ(Board().I2cRegister(DEVICE, 0x03), 0x33u) << "the bytes still went out";

    Board().SetI2cBusyStuck(false);
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::I2cBusyStuck));
    // The transfer itself had ended long before, so the core is idle as soon as the fault is
    // lifted.
    EXPECT_TRUE(Idle());
}

}  // namespace
