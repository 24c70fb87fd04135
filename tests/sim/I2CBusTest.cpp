// The I2C bus behind the host core: routing by address, the generic register device, devices of
// a test's own, a NACKed data byte, and the address fault.

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "SimTestSupport.h"
#include "board/I2CRegisters.h"

namespace {

namespace map = kaldo::board;
using namespace kaldo::i2c;
using Event = sim::I2cEvent;
using Kind = sim::I2cEvent::Kind;
using simtest::Clock;
using simtest::Until;

// Drives the I2C host core through its registers and checks from the board's side which device saw
// which bytes. Send and Receive queue a whole transfer in TFR_CMD, from the START with the address
// to the byte carrying the STOP, and wait until the core is idle. Only then are registers,
// recorded events and fault flags compared. The core has to be enabled first, which SetUp does
// once the board is open. A NACK stays flagged across transfers, so TakeNack clears it for the
// next check.
constexpr uint8_t POWER_SEQUENCER = 0x11;  // a register device in the sequencer's place

// A device that answers reads from a script and refuses one written byte. It runs inside the
// fault handler: counters only, no allocation.
class ScriptedDevice : public sim::I2CSlave {
public:
    bool Start(bool /*read*/) override { return true; }
    // Compares the count before this byte: with refused at 2 the first two bytes are acknowledged,
    // and the third returns false and leaves written at 3.
    bool Write(uint8_t /*byte*/) override { return written++ != refused; }
    // The script repeats: the fourth read takes index 3 % 3 = 0 and answers 0x5A again.
    uint8_t Read() override { return answers[reads++ % answers.size()]; }
    void Stop() override { ++stops; }

    std::array<uint8_t, 3> answers{0x5A, 0xC3, 0x0F};
    unsigned refused = 2;  // the third byte written is not acknowledged
    unsigned written = 0;
    unsigned reads = 0;
    unsigned stops = 0;
};

class SimI2cBus : public simtest::OpenBoardTest {
protected:
    void SetUp() override {
        OpenBoardTest::SetUp();
        Board().AttachI2cRegisterDevice(POWER_SEQUENCER);
        Write(map::I2C + CTRL, CTRL_EN);
    }
    uint32_t Reg(uint32_t reg) const { return Read(map::I2C + reg); }
    // One write transfer of `bytes` to `address`, waiting for its end.
    void Send(uint8_t address, const std::vector<uint8_t>& bytes) const {
        // The 7-bit address sits above the direction bit: 0x21 goes out as 0x42.
        Write(map::I2C + TFR_CMD, TFR_CMD_STA | uint32_t{address} << 1);
        for (size_t i = 0; i < bytes.size(); ++i) {
            // The STOP travels with the last byte, so bytes must not be empty: an acknowledged
            // address without a STOP would keep the core busy and WaitIdle would fail.
            Write(map::I2C + TFR_CMD, bytes[i] | (i + 1 == bytes.size() ? TFR_CMD_STO : 0));
        }
        WaitIdle();
    }
    // One read transfer of `count` bytes from `address`, and the bytes received.
    std::vector<uint8_t> Receive(uint8_t address, size_t count) const {
        Write(map::I2C + TFR_CMD, TFR_CMD_STA | uint32_t{address} << 1 | TFR_CMD_RW_D);
        for (size_t i = 0; i < count; ++i) {
            // Each byte to receive needs its own command; the last also carries the STOP.
            Write(map::I2C + TFR_CMD, i + 1 == count ? TFR_CMD_STO : 0);
        }
        WaitIdle();
        // Reading RX_DATA takes a byte out, so the level is read again before each one.
        std::vector<uint8_t> bytes;
        while (Reg(RX_DATA_FIFO_LVL) > 0) bytes.push_back(static_cast<uint8_t>(Reg(RX_DATA)));
        return bytes;
    }
    void WaitIdle() const {
        EXPECT_TRUE(Until(Clock::now(), [&] { return !(Reg(STATUS) & STATUS_CORE_STATUS); }));
    }
    bool TakeNack() const {
        // Read first, because writing the bit back clears it.
        const bool nack = Reg(ISR) & ISR_NACK_DET;
        Write(map::I2C + ISR, ISR_NACK_DET);
        return nack;
    }
};

TEST_F(SimI2cBus, TransfersReachOnlyTheDeviceAddressed) {
    Board().AttachI2cRegisterDevice(0x20);
    Board().AttachI2cRegisterDevice(0x21, 2);
    // 0x10 sets the register pointer; then 0x34, 0x12 fill register 0x10 and 0x78, 0x56 fill
    // register 0x11.
    Send(0x21, {0x10, 0x34, 0x12, 0x78, 0x56});
    Send(0x20, {0xFF, 0xAA, 0xBB});
    EXPECT_FALSE(TakeNack());
    EXPECT_EQ(Board().I2cRegister(0x21, 0x10), 0x1234u) << "low byte first";
    EXPECT_EQ(Board().I2cRegister(0x21, 0x11), 0x5678u) << "pointer moves per register";
    EXPECT_EQ(Board().I2cRegister(0x20, 0xFF), 0xAAu);
    EXPECT_EQ(Board().I2cRegister(0x20, 0x00), 0xBBu) << "pointer wraps from 255 to 0";
    // Comparing the full list also shows that nothing sent to 0x21 reached this device.
    const std::vector<Event> seen = {{Kind::StartWrite},
                                     {Kind::Write, 0xFF},
                                     {Kind::Write, 0xAA},
                                     {Kind::Write, 0xBB},
                                     {Kind::Stop}};
    EXPECT_EQ(Board().I2cEvents(0x20), seen);
    EXPECT_TRUE(Board().I2cEvents(POWER_SEQUENCER).empty());

    // A write of the pointer alone changes no register. The three bytes read next are both halves
    // of register 0x10 and the low half of 0x11.
    Send(0x21, {0x10});
    EXPECT_EQ(Receive(0x21, 3), (std::vector<uint8_t>{0x34, 0x12, 0x78}))
        << "a read after the STOP goes on from the pointer written";

    Board().DetachI2cDevice(0x21);
    Send(0x21, {0x10, 0x00});
    // With the device detached nothing acknowledges 0x21.
    EXPECT_TRUE(TakeNack());
    Board().ClearI2cEvents();
    EXPECT_TRUE(Board().I2cEvents(0x20).empty());
}

TEST_F(SimI2cBus, NackedDataByteEndsTheTransfer) {
    // The test keeps its own reference, to read the counters after the transfer.
    auto device = std::make_shared<ScriptedDevice>();
    Board().AttachI2cDevice(0x30, device);
    Send(0x30, {0x01, 0x02, 0x03, 0x04});
    EXPECT_TRUE(TakeNack());
    EXPECT_EQ(device->written, 3u) << "the byte after the NACK was skipped";
    EXPECT_EQ(device->stops, 1u) << "the core sent the STOP at the NACK";
    // The refused byte 0x03 is recorded too, since it did go over the bus; 0x04 is not.
    const std::vector<Event> seen = {{Kind::StartWrite},
                                     {Kind::Write, 0x01},
                                     {Kind::Write, 0x02},
                                     {Kind::Write, 0x03},
                                     {Kind::Stop}};
    EXPECT_EQ(Board().I2cEvents(0x30), seen);

    EXPECT_EQ(Receive(0x30, 4), (std::vector<uint8_t>{0x5A, 0xC3, 0x0F, 0x5A}));
    // The earlier TakeNack cleared the flag, so this covers the read alone.
    EXPECT_FALSE(TakeNack());
    EXPECT_THROW(Board().I2cRegister(0x30, 0), std::logic_error) << "not a register device";
}

TEST_F(SimI2cBus, AddressFaultRefusesAPresentDevice) {
    Board().SetI2cAddressNacks(POWER_SEQUENCER);
    Send(POWER_SEQUENCER, {0x07, 0x77});
    EXPECT_TRUE(TakeNack());
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::I2cAddressNacks));
    // The device is attached, but its address went unacknowledged, so 0x77 never reached the
    // register.
    EXPECT_EQ(Board().I2cRegister(POWER_SEQUENCER, 0x07), 0u);
    EXPECT_TRUE(Board().I2cEvents(POWER_SEQUENCER).empty());

    Board().SetI2cAddressNacks(POWER_SEQUENCER, false);
    // Turning the fault off also resets its fired flag.
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::I2cAddressNacks));
    Send(POWER_SEQUENCER, {0x07, 0x77});
    EXPECT_FALSE(TakeNack());
    EXPECT_EQ(Board().I2cRegister(POWER_SEQUENCER, 0x07), 0x77u);
}

TEST_F(SimI2cBus, BoardApiRejectsBadArguments) {
    // 0x80 is the first value that does not fit in 7 bits.
    EXPECT_THROW(Board().AttachI2cRegisterDevice(0x80), std::out_of_range);
    EXPECT_THROW(Board().I2cEvents(0x80), std::out_of_range);
    EXPECT_THROW(Board().SetI2cAddressNacks(0x80), std::out_of_range);
    // Register widths run from 1 to 4 bytes, so 0 and 5 lie just outside.
    EXPECT_THROW(Board().AttachI2cRegisterDevice(0x20, 0), std::invalid_argument);
    EXPECT_THROW(Board().AttachI2cRegisterDevice(0x20, 5), std::invalid_argument);
    EXPECT_THROW(Board().I2cRegister(0x20, 0), std::logic_error) << "no device there";
    Board().AttachI2cRegisterDevice(0x20, 4);
    Board().SetI2cRegister(0x20, 1, 0xFFFFFFFF);
    EXPECT_EQ(Board().I2cRegister(0x20, 1), 0xFFFFFFFFu);
    // Attaching at an occupied address needs no detach first; the new width of 3 bytes applies, so
    // 24 bits remain.
    Board().AttachI2cRegisterDevice(0x20, 3);
    Board().SetI2cRegister(0x20, 1, 0xFFFFFFFF);
    EXPECT_EQ(Board().I2cRegister(0x20, 1), 0xFFFFFFu) << "bits above the width are dropped";
}

}  // namespace
