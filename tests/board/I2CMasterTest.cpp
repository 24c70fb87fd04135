// The module as its board's I2C master: the commands each operation queues, the data that goes
// to and comes back from a device, and the FIFO room each operation needs.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "I2CMasterFixture.h"

namespace {

namespace map = kaldo::board;
using namespace kaldo::i2c;
using Event = sim::I2cEvent;
using Kind = sim::I2cEvent::Kind;
using Bytes = std::vector<uint8_t>;

// The BAR through which Poke and Peek reach the core's registers, each at map::I2C plus its own
// offset.
constexpr uint32_t BAR4 = 4;

// One access expected in the log: the register's offset inside the core's window, the direction,
// and the value read or written.
struct Expected {
    uint64_t reg;
    bool write;
    uint32_t value;
};

TEST_F(I2CMasterTest, WriteChecksRoomClearsNackAddressesPollsStopsAndChecksNack) {
    const Bytes data = {0x05, 0xAB};
    master->Write(DEVICE, data.data(), data.size());

    // The flag reads 0 here and is cleared all the same. 0x222 is the START bit 0x200 with the
    // address 0x11 shifted left by one (0x22); bit 0 stays clear for a write.
    std::vector<Expected> expected = {{TFR_CMD_FIFO_LVL, false, 0},
                                      {ISR, false, 0},
                                      {ISR, true, ISR_NACK_DET},
                                      {TFR_CMD, true, 0x222}};
    // The number of address polls is part of the expectation: one more or one fewer shifts the
    // commands that follow and fails the comparison.
    for (int i = 0; i < 10; ++i) expected.push_back({ISR, false, 0});
    expected.push_back({TFR_CMD, true, 0x05});
    // The last data byte carries the STOP bit: 0x100 | 0xAB.
    expected.push_back({TFR_CMD, true, 0x1AB});
    const std::vector<sim::Access> seen = CoreAccesses();
    // Fatal, because the loop below indexes `seen` by the length of `expected` and the checks
    // after it count back from the end.
    ASSERT_GT(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].offset, map::I2C + expected[i].reg);
        EXPECT_EQ(seen[i].write, expected[i].write);
        EXPECT_EQ(seen[i].value, expected[i].value);
    }
    // How many STATUS reads there are depends on how long the transfer takes, so only the register
    // is checked; the very last access is left out.
    for (size_t i = expected.size(); i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].offset, map::I2C + STATUS) << "then it waits for the core";
    }
    // The wait ended because STATUS read 0, not because time ran out.
    EXPECT_EQ(seen[seen.size() - 2].value, 0u);
    EXPECT_EQ(seen.back().offset, map::I2C + ISR) << "and looks for a NACK of the transfer";
    EXPECT_FALSE(seen.back().write);
    EXPECT_EQ(Board().I2cRegister(DEVICE, 0x05), 0xABu);
}

TEST_F(I2CMasterTest, CommandsQueuedByEachOperation) {
    Bytes in(3);
    const Bytes one = {0x42};
    const Bytes two = {0x05, 0x06};
    // In a read, each byte takes a command of 0 and the last one 0x100, which adds the STOP. A
    // write-read has no STOP after 0x06, only a second START in 0x223. For 0x91, the mask leaves
    // 0x11; unmasked, 0x91 << 1 is 0x122, whose bit 0x100 would put a STOP into the address
    // command.
    const struct {
        const char* name;
        std::function<void()> operation;
        std::vector<uint32_t> commands;
    } cases[] = {
        {"one-byte write", [&] { master->Write(DEVICE, one.data(), 1); }, {0x222, 0x142}},
        {"one-byte read", [&] { master->Read(DEVICE, in.data(), 1); }, {0x223, 0x100}},
        {"three-byte read", [&] { master->Read(DEVICE, in.data(), 3); }, {0x223, 0, 0, 0x100}},
        {"write, bit 7 of 0x91 dropped",
         [&] { master->Write(0x91, one.data(), 1); },
         {0x222, 0x142}},
        {"read, bit 7 of 0x91 dropped", [&] { master->Read(0x91, in.data(), 1); }, {0x223, 0x100}},
        {"write-read with a repeated start",
         [&] { master->WriteRead(DEVICE, two.data(), 2, in.data(), 3); },
         {0x222, 0x05, 0x06, 0x223, 0, 0, 0x100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.ClearAccesses();
        c.operation();
        EXPECT_EQ(Commands(), c.commands);
    }
}

TEST_F(I2CMasterTest, DataRoundTripsThroughRegisterDevices) {
    // The first byte sets the device's register pointer, so the rest land in 0x20 to 0x22.
    const Bytes data = {0x20, 0x01, 0x02, 0x03};
    master->Write(DEVICE, data.data(), data.size());
    EXPECT_EQ(Board().I2cRegister(DEVICE, 0x21), 0x02u);

    // Drops the events of the write above, so that the list compared below holds the write-read
    // alone.
    Board().ClearI2cEvents();
    const uint8_t pointer = 0x20;
    Bytes in(3);
    master->WriteRead(DEVICE, &pointer, 1, in.data(), in.size());
    EXPECT_EQ(in, (Bytes{0x01, 0x02, 0x03}));
    const std::vector<Event> seen = {{Kind::StartWrite}, {Kind::Write, 0x20}, {Kind::StartRead},
                                     {Kind::Read, 0x01}, {Kind::Read, 0x02},  {Kind::Read, 0x03},
                                     {Kind::Stop}};
    EXPECT_EQ(Board().I2cEvents(DEVICE), seen) << "repeated START, one STOP at the end";

    // The three bytes read above left the pointer at 0x23.
    Board().SetI2cRegister(DEVICE, 0x23, 0x44);
    Board().SetI2cRegister(DEVICE, 0x24, 0x55);
    Bytes next(2);
    master->Read(DEVICE, next.data(), next.size());
    EXPECT_EQ(next, (Bytes{0x44, 0x55})) << "a plain read goes on from the device's pointer";

    // Registers of two bytes here, sent low byte first: 0xBEEF arrives as EF BE.
    Board().AttachI2cRegisterDevice(0x30, 2);
    Board().SetI2cRegister(0x30, 0x07, 0xBEEF);
    const uint8_t reg = 0x07;
    Bytes word(2);
    master->WriteRead(0x30, &reg, 1, word.data(), word.size());
    EXPECT_EQ(word, (Bytes{0xEF, 0xBE}));
}

TEST_F(I2CMasterTest, RoomInTheFifosLimitsEachOperation) {
    constexpr uint8_t SCRATCH = 0x30;  // takes the writes, so that DEVICE keeps its pattern
    Board().AttachI2cRegisterDevice(SCRATCH);
    for (uint32_t reg = 0; reg < 256; ++reg) Board().SetI2cRegister(DEVICE, reg, reg ^ 0x5A);
    Bytes out(256, 0x77);
    out[0] = 0x00;  // register pointer
    Bytes in(257);
    const std::string OK = "no exception";
    const std::string WRITE_FIFO = "Not enought space in write FIFO";
    const std::string READ_FIFO = "Not enought space in read FIFO";
    // The command FIFO takes 256 entries. A write needs its bytes and one address: 255 + 1 fits. A
    // write-read needs two addresses: 2 + 252 + 2 = 256 fits, 253 does not. A plain read is
    // limited by the receive FIFO instead, at 256 bytes.
    const struct {
        const char* name;
        std::function<void()> operation;
        std::string message;
    } cases[] = {
        {"write 255", [&] { master->Write(SCRATCH, out.data(), 255); }, OK},
        {"write 256", [&] { master->Write(SCRATCH, out.data(), 256); }, WRITE_FIFO},
        {"read 256", [&] { master->Read(DEVICE, in.data(), 256); }, OK},
        {"read 257", [&] { master->Read(DEVICE, in.data(), 257); }, READ_FIFO},
        {"write 2, read 252", [&] { master->WriteRead(SCRATCH, out.data(), 2, in.data(), 252); },
         OK},
        {"write 2, read 253", [&] { master->WriteRead(SCRATCH, out.data(), 2, in.data(), 253); },
         WRITE_FIFO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.ClearAccesses();
        EXPECT_EQ(Failure(c.operation), c.message);
        if (c.message != OK) {
            EXPECT_FALSE(WroteToCore()) << "nothing reached the core";
        }
        // This read starts at register 0 because no earlier case moved DEVICE's pointer. The
        // std::string makes the comparison one of text, not of pointers.
        if (c.name == std::string("read 256")) {
            for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(in[i], i ^ 0x5A) << "byte " << i;
        }
    }
    // The pointer byte leaves 254 data bytes for registers 0 to 253; register 254 would be set
    // only if the refused 256-byte write had gone out.
    EXPECT_EQ(Board().I2cRegister(SCRATCH, 253), 0x77u) << "the 255-byte write: 254 data bytes";
    EXPECT_EQ(Board().I2cRegister(SCRATCH, 254), 0u);
}

// With commands waiting (here: held by a disabled core), a read's check needs one free command
// entry, a write's its bytes and the address. The read's address command takes that entry; its
// STOP then waits for room, which a disabled core never makes, so the read fails after the time
// limit rather than lose its STOP in a full FIFO.
TEST_F(I2CMasterTest, ReadNeedsOnlyOneFreeCommand) {
    // Writing CTRL with the speed bits alone leaves the core disabled, so queued commands stay in
    // the FIFO.
    Board().Poke(BAR4, map::I2C + CTRL, CTRL_BUS_SPEED);
    // 254 bytes and the address fill 255 entries and leave exactly one free.
    const Bytes out(254, 0x00);
    master->Write(DEVICE, out.data(), out.size());
    EXPECT_EQ(Board().Peek(BAR4, map::I2C + TFR_CMD_FIFO_LVL), 255u);

    uint8_t byte = 0;
    // One byte and its address need two entries.
    EXPECT_EQ(Failure([&] { master->Write(DEVICE, &byte, 1); }), "Not enought space in write FIFO");
    bus.ClearAccesses();
    const auto start = std::chrono::steady_clock::now();
    // The message is the same as for a refusal up front; the elapsed time and the queued address
    // command show that this read got past its first check.
    EXPECT_EQ(Failure([&] { master->Read(DEVICE, &byte, 1); }), "Not enought space in write FIFO");
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(Commands(), std::vector<uint32_t>{TFR_CMD_STA | DEVICE << 1 | TFR_CMD_RW_D});
    // The stranded address command took the last entry, so now even a read's check finds no room.
    EXPECT_EQ(Failure([&] { master->Read(DEVICE, &byte, 1); }), "Not enought space in write FIFO");
}

}  // namespace
