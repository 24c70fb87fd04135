// The module's I2C master when things go wrong: empty buffers, an address no device acknowledges,
// acknowledges missing later in the transfer, a core that stays busy, a device that stretches the
// clock, and two threads sharing the bus.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "I2CMasterFixture.h"

namespace {

namespace map = kaldo::board;
using namespace kaldo::i2c;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t BAR4 = 4;

const std::string NACK =
    "[OSTREL] NACK after address phase - slave device not present or not responding";

// A device that acknowledges its address for writing and refuses what the test chooses: to be
// read, or the data bytes written from the `refusedByte`-th on. Runs in the fault handler: no
// allocation.
class RefusingDevice : public sim::I2CSlave {
public:
    RefusingDevice(bool refusesReads, unsigned refusedByte)
        : refusesReads_(refusesReads), refusedByte_(refusedByte) {}
    bool Start(bool read) override {
        written_ = 0;
        return !(read && refusesReads_);
    }
    bool Write(uint8_t /*byte*/) override { return ++written_ < refusedByte_; }
    uint8_t Read() override { return 0xA5; }
    void Stop() override {}

private:
    const bool refusesReads_;
    const unsigned refusedByte_;
    unsigned written_ = 0;
};

TEST_F(I2CMasterTest, EmptyBuffersFailBeforeTouchingTheCore) {
    uint8_t byte = 0;
    const struct {
        const char* name;
        std::function<void()> operation;
        std::string message;
    } cases[] = {
        {"write", [&] { master->Write(DEVICE, nullptr, 0); }, "Empty write data buffer"},
        {"read", [&] { master->Read(DEVICE, nullptr, 0); }, "Emtpy read data buffer"},
        {"write-read, nothing to write", [&] { master->WriteRead(DEVICE, nullptr, 0, &byte, 1); },
         "Emtpy write data buffer"},
        {"write-read, nothing to read", [&] { master->WriteRead(DEVICE, &byte, 1, nullptr, 0); },
         "Emtpy read data buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.ClearAccesses();
        EXPECT_EQ(Failure(c.operation), c.message);
        EXPECT_FALSE(WroteToCore());
    }
}

TEST_F(I2CMasterTest, UnansweredAddressFailsAfterTheAddressCommand) {
    uint8_t byte = 0x01;
    const struct {
        const char* name;
        std::function<void()> operation;
        uint32_t address;
    } cases[] = {
        {"write", [&] { master->Write(ABSENT, &byte, 1); }, 0x2A0},
        {"read", [&] { master->Read(ABSENT, &byte, 1); }, 0x2A1},
        {"write-read", [&] { master->WriteRead(ABSENT, &byte, 1, &byte, 1); }, 0x2A0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.ClearAccesses();
        EXPECT_EQ(Failure(c.operation), NACK);
        EXPECT_EQ(Commands(), std::vector<uint32_t>{c.address}) << "nothing after the address";
        // The next transaction clears the flag and runs.
        const Bytes data = {0x09, 0x99};
        master->Write(DEVICE, data.data(), data.size());
        EXPECT_EQ(Board().I2cRegister(DEVICE, 0x09), 0x99u);
        Board().SetI2cRegister(DEVICE, 0x09, 0);
    }
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::I2cAddressNacks));

    Board().SetI2cAddressNacks(DEVICE);
    EXPECT_EQ(Failure([&] { master->Read(DEVICE, &byte, 1); }), NACK);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::I2cAddressNacks));
}

// A NACK that comes after the address polls (a slow bus, a device that stretches the clock before
// refusing its address) or later in the transfer (a data byte, the read address of a write-read)
// fails the operation all the same, and leaves nothing behind for the next one.
TEST_F(I2CMasterTest, AcknowledgeMissingLaterFailsEveryOperation) {
    constexpr uint8_t REFUSING = 0x31;
    const struct {
        const char* name;
        std::function<void()> arrange;
        uint8_t address;
        bool writeFails, readFails, writeReadFails;
        std::vector<sim::BoardFault> fired;
    } scenarios[] = {
        {"absent device, slow bus",
         [&] {
             Board().Poke(BAR4, map::I2C + SCL_LOW, 0x8000);  // a byte takes 4.7 ms
             Board().Poke(BAR4, map::I2C + SCL_HIGH, 0x8000);
         },
         ABSENT,
         true,
         true,
         true,
         {}},
        {"device stretching, then refusing its address",
         [&] {
             Board().SetI2cClockStretch(DEVICE, 5ms);
             Board().SetI2cAddressNacks(DEVICE);
         },
         DEVICE,
         true,
         true,
         true,
         {sim::BoardFault::I2cClockStretch, sim::BoardFault::I2cAddressNacks}},
        {"device refusing to be read",
         [&] { Board().AttachI2cDevice(REFUSING, std::make_shared<RefusingDevice>(true, 99)); },
         REFUSING,
         false,
         true,
         true,
         {}},
        {"device refusing the second data byte",
         [&] { Board().AttachI2cDevice(REFUSING, std::make_shared<RefusingDevice>(false, 2)); },
         REFUSING,
         true,
         false,
         true,
         {}},
    };
    const Bytes out = {0x01, 0x02, 0x03};
    Bytes in(4);
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        TearDown();
        SetUp();
        s.arrange();
        const auto expect = [](bool fails) { return fails ? NACK : "no exception"; };
        EXPECT_EQ(Failure([&] { master->Write(s.address, out.data(), out.size()); }),
                  expect(s.writeFails));
        EXPECT_EQ(Failure([&] { master->Read(s.address, in.data(), in.size()); }),
                  expect(s.readFails));
        EXPECT_EQ(Failure([&] {
                      master->WriteRead(s.address, out.data(), out.size(), in.data(), in.size());
                  }),
                  expect(s.writeReadFails));
        for (sim::BoardFault fault : s.fired) EXPECT_TRUE(Board().FaultFired(fault));

        // The master is free, and no byte of a failed read is left in the receive FIFO.
        Board().SetI2cAddressNacks(DEVICE, false);
        Board().SetI2cClockStretch(DEVICE, 0ms);
        Board().SetI2cRegister(DEVICE, 0x40, 0x4E);
        const uint8_t pointer = 0x40;
        uint8_t byte = 0;
        master->WriteRead(DEVICE, &pointer, 1, &byte, 1);
        EXPECT_EQ(byte, 0x4E);
    }
}

// A device that stretches the clock makes each of its bytes longer: a transaction takes longer,
// and one that takes more than 100 ms times out; the master is free afterwards.
TEST_F(I2CMasterTest, StretchingDeviceSlowsTransactionsUpToTheTimeOut) {
    Board().SetI2cClockStretch(DEVICE, 3ms);
    const Bytes data = {0x06, 0x66, 0x67};
    auto start = Clock::now();
    master->Write(DEVICE, data.data(), data.size());
    EXPECT_GE(Clock::now() - start, 4 * 3ms) << "the address and three bytes";
    EXPECT_EQ(Board().I2cRegister(DEVICE, 0x07), 0x67u);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::I2cClockStretch));

    Board().SetI2cClockStretch(DEVICE, 40ms);
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::I2cClockStretch));
    start = Clock::now();
    EXPECT_EQ(Failure([&] { master->Write(DEVICE, data.data(), data.size()); }),
              "[OSTREL] Write timeout");
    EXPECT_GT(Clock::now() - start, 100ms);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::I2cClockStretch));

    Board().SetI2cClockStretch(DEVICE, 0ms);
    const Bytes next = {0x08, 0x88};
    master->Write(DEVICE, next.data(), next.size());  // behind the rest of the stretched one
    EXPECT_EQ(Board().I2cRegister(DEVICE, 0x08), 0x88u);
}

TEST_F(I2CMasterTest, BusyCoreTimesOutWithTheOperationsMessage) {
    Board().SetI2cBusyStuck();
    Bytes data = {0x04, 0x44};
    const struct {
        const char* name;
        std::function<void()> operation;
        std::string message;
    } cases[] = {
        {"write", [&] { master->Write(DEVICE, data.data(), 2); }, "[OSTREL] Write timeout"},
        {"read", [&] { master->Read(DEVICE, data.data(), 2); }, "[OSTREL] Read timeout"},
        {"write-read", [&] { master->WriteRead(DEVICE, data.data(), 1, data.data(), 1); },
         "[OSTREL] Read timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        EXPECT_EQ(Failure(c.operation), c.message);
        EXPECT_GT(Clock::now() - start, 100ms);
    }
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::I2cBusyStuck));

    Board().SetI2cBusyStuck(false);
    data = {0x04, 0x45};
    master->Write(DEVICE, data.data(), 2);  // the lock was released on the failures
    EXPECT_EQ(Board().I2cRegister(DEVICE, 0x04), 0x45u);
}

// Each transaction holds the master from its first FIFO check to its last access: in the access
// log, the thread changes only where a transaction begins (its read of TFR_CMD_FIFO_LVL).
TEST_F(I2CMasterTest, TransactionsOfTwoThreadsNeverInterleave) {
    constexpr int ROUNDS = 40;
    constexpr uint8_t OTHER = 0x30;
    Board().AttachI2cRegisterDevice(OTHER);
    for (uint32_t reg = 0; reg < 8; ++reg) Board().SetI2cRegister(DEVICE, 0x60 + reg, 0xC0 + reg);

    std::thread writer([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            Bytes data = {0x00};
            for (int i = 0; i < 8; ++i) data.push_back(static_cast<uint8_t>(round + i));
            master->Write(OTHER, data.data(), data.size());
        }
    });
    int mismatches = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const uint8_t pointer = 0x60;
        Bytes in(8);
        master->WriteRead(DEVICE, &pointer, 1, in.data(), in.size());
        if (in != Bytes{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7}) ++mismatches;
    }
    writer.join();
    EXPECT_EQ(mismatches, 0);
    for (uint32_t reg = 0; reg < 8; ++reg) EXPECT_EQ(Board().I2cRegister(OTHER, reg), 39 + reg);

    const std::vector<sim::Access> seen = CoreAccesses();
    int switches = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
        if (seen[i].thread == seen[i - 1].thread) continue;
        ++switches;
        ASSERT_EQ(seen[i].offset, map::I2C + TFR_CMD_FIFO_LVL) << "access " << i;
        ASSERT_FALSE(seen[i].write);
    }
    EXPECT_GT(switches, 0) << "the threads did share the bus";
}

}  // namespace

// The core drops a command written to a full FIFO. A write to a slow device that timed out leaves
// its bytes queued; a long read behind them must wait for room before each command, or its last
// commands and the STOP are lost and the core holds the bus for ever.
TEST_F(I2CMasterTest, LongReadBehindAStalledWriteWaitsForRoomInTheFifo) {
    constexpr uint8_t OTHER = 0x52;
    Board().AttachI2cRegisterDevice(OTHER);
    Board().SetI2cClockStretch(DEVICE, 2ms);  // the write outlasts its 100 ms time-out
    const Bytes data(255, 0x5A);
    EXPECT_EQ(Failure([&] { master->Write(DEVICE, data.data(), data.size()); }),
              "[OSTREL] Write timeout");
    bus.ClearAccesses();

    Bytes read(256, 0xEE);
    EXPECT_EQ(Failure([&] { master->Read(OTHER, read.data(), read.size()); }), "no exception");
    const std::vector<uint32_t> commands = Commands();
    ASSERT_EQ(commands.size(), 257u) << "the address and one command per byte";
    EXPECT_EQ(commands.back(), kaldo::i2c::TFR_CMD_STO);
    EXPECT_EQ(Board().I2cRegister(OTHER, 0), read[0]);

    const Bytes next = {0x09, 0x99};
    master->Write(OTHER, next.data(), next.size());  // the bus was released
    EXPECT_EQ(Board().I2cRegister(OTHER, 0x09), 0x99u);
}
