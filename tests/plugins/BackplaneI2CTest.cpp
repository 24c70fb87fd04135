// The backplane's own I2C master: register traffic of each transaction, FIFO room, NACKs and
// time-outs, in both libraries.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "BackplaneBench.h"

using bench::Bench;
using bench::Fails;
using bench::Library;
using fake::AvalonAccess;
using fake::AvalonWrite;
using Transfer = fake::FakeI2CCore::Transfer;

namespace {

// On the wire the address is shifted left by one with the direction in bit 0, so 0x2F appears as
// 0x5E for a write and 0x5F for a read. With the START bit 0x200 that gives the commands 0x25E and
// 0x25F used below.
constexpr uint8_t SLAVE = 0x2F;   // a device on the backplane's bus
constexpr uint8_t ABSENT = 0x33;  // nobody answers here

// The first field is the write flag, so false marks a register read that returned value.
AvalonAccess Reads(uint32_t address, uint32_t value) {
    return {false, address, value};
}

// A present slave never raises the NACK flag, so all ten polls of register 0x10 read 0 and the
// transaction goes on.
std::vector<AvalonAccess> NackPolls() {
    return std::vector<AvalonAccess>(10, Reads(0x10, 0));
}

std::vector<AvalonAccess> Join(std::initializer_list<std::vector<AvalonAccess>> parts) {
    std::vector<AvalonAccess> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The second parameter is the number of Avalon address bytes, 4 or 1. It becomes the 32bit or 8bit
// suffix of the test name by multiplying by 8.
class BackplaneBus : public ::testing::TestWithParam<std::tuple<Library, unsigned>> {
protected:
    BackplaneBus() : bench(std::get<0>(GetParam()), std::get<1>(GetParam())) {
        plenk = bench.Make();
        i2c = plenk->GetI2CMaster();
        // Reads take these bytes in order, starting at 0x11, and the position carries over from
        // one transaction to the next.
        bench.fpga.core.AddSlave(SLAVE, {0x11, 0x22, 0x33, 0x44, 0x55});
    }
    const Library& lib() const { return bench.library; }
    std::vector<uint32_t> Commands() const { return bench.fpga.core.commands; }

    // Declaration order matters: members are destroyed in reverse, so the driver goes before the
    // bench whose bus it uses. The i2c pointer is borrowed from plenk and is not freed here.
    Bench bench;
    std::unique_ptr<IPlenk> plenk;
    II2CMaster* i2c = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Libraries, BackplaneBus,
                         ::testing::Combine(::testing::Values(bench::PLENKIT, bench::PLENKOR),
                                            ::testing::Values(4u, 1u)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param) * 8) + "bit";
                         });

}  // namespace

TEST_P(BackplaneBus, WriteRegisterTraffic) {
    // Two bytes show both forms of a data command: 0xA1 goes out as it is, while the last byte
    // carries the STOP bit, 0x100 | 0xB2 = 0x1B2.
    const uint8_t data[] = {0xA1, 0xB2};
    i2c->Write(SLAVE, data, sizeof data);
    // Room check, NACK_DET cleared, START with the address, ten NACK polls, the bytes (the last
    // with STOP), completion.
    EXPECT_EQ(bench.fpga.Accesses(),
              Join({{Reads(0x18, 0), AvalonWrite(0x10, 4), AvalonWrite(0x00, 0x25E)},
                    NackPolls(),
                    {AvalonWrite(0x00, 0xA1), AvalonWrite(0x00, 0x1B2), Reads(0x14, 0)}}));
    EXPECT_EQ(bench.fpga.core.transfers,
              (std::vector<Transfer>{{SLAVE, false, false, {0xA1, 0xB2}}}));
}

TEST_P(BackplaneBus, ReadRegisterTraffic) {
    // The address passed below is 0xAF. Shifted left unmasked it would be 0x15E, whose bit 8 is
    // the STOP bit, so the driver has to drop bit 7 first to arrive at 0x25F.
    uint8_t data[2] = {};
    i2c->Read(SLAVE | 0x80, data, sizeof data);  // bit 7 of the address is ignored
    // A read checks both levels, 0x18 for commands and 0x1C for received bytes. It then queues one
    // empty command per byte wanted, the last with STOP (0x100), and takes the bytes from 0x04
    // only after STATUS has read idle.
    EXPECT_EQ(
        bench.fpga.Accesses(),
        Join({{Reads(0x18, 0), Reads(0x1C, 0), AvalonWrite(0x10, 4), AvalonWrite(0x00, 0x25F)},
              NackPolls(),
              {AvalonWrite(0x00, 0x000), AvalonWrite(0x00, 0x100), Reads(0x14, 0),
               Reads(0x04, 0x11), Reads(0x04, 0x22)}}));
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(data[1], 0x22);
}

TEST_P(BackplaneBus, CompletionWaitPollsStatusUntilIdle) {
    // Three busy answers and then an idle one make the four STATUS reads expected below.
    bench.fpga.core.busyPolls = 3;
    const uint8_t data[] = {1};
    i2c->Write(SLAVE, data, 1);
    EXPECT_EQ(bench.fpga.core.statusReads, 4u);
}

TEST_P(BackplaneBus, FifoRoomLimits) {
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The spellings are part of the expectation. They differ between the libraries, and in Plenkit
    // also between the write-room check of Write and that of Read.
    const char* writeRoom = "Not enought space in write FIFO";
    const char* readRoom =
        lib().IsPlenkit() ? "Not enough space in read FIFO" : "Not enought space in read FIFO";
    const char* commandFull =
        lib().IsPlenkit() ? "Not enough space in write FIFO" : "Not enought space in write FIFO";
    // An idle core has room for 4 commands and 4 received bytes.
    EXPECT_NO_THROW(i2c->Write(SLAVE, buffer, 3));
    // The address takes a command entry too: 1 + 3 = 4 just fits, while 1 + 4 = 5 does not.
    EXPECT_TRUE(Fails([&] { i2c->Write(SLAVE, buffer, 4); }, lib().isI2C, writeRoom));
    EXPECT_NO_THROW(i2c->Read(SLAVE, buffer, 4));
    EXPECT_TRUE(Fails([&] { i2c->Read(SLAVE, buffer, 5); }, lib().isI2C, readRoom));
    // Levels reported by the core count against the room.
    bench.fpga.core.commandLevel = 1;
    // One entry already in use plus the address and three bytes makes 5, so a write that passed on
    // the idle core now fails.
    EXPECT_TRUE(Fails([&] { i2c->Write(SLAVE, buffer, 3); }, lib().isI2C, writeRoom));
    bench.fpga.core.commandLevel = 3;
    EXPECT_NO_THROW(i2c->Read(SLAVE, buffer, 1));  // a read needs one free command entry
    bench.fpga.core.commandLevel = 4;
    EXPECT_TRUE(Fails([&] { i2c->Read(SLAVE, buffer, 1); }, lib().isI2C, commandFull));
    // The command level goes back to 0 so that only the receive side can cause the next failure:
    // one byte waiting plus four requested is 5, over the room of 4.
    bench.fpga.core.commandLevel = 0;
    bench.fpga.core.rx = {0};
    EXPECT_TRUE(Fails([&] { i2c->Read(SLAVE, buffer, 4); }, lib().isI2C, readRoom));
    // Each failure happened before a single command was queued.
    EXPECT_EQ(bench.fpga.core.transfers.size(), 3u);
}

TEST_P(BackplaneBus, EmptyTransfersAreRejected) {
    // The buffer itself is valid, so the zero length is the only reason for rejection. The empty
    // command list at the end shows that the check comes before START is queued.
    uint8_t buffer[1] = {};
    EXPECT_TRUE(
        Fails([&] { i2c->Write(SLAVE, buffer, 0); }, lib().isI2C, "Empty write data buffer"));
    EXPECT_TRUE(Fails([&] { i2c->Read(SLAVE, buffer, 0); }, lib().isI2C,
                      lib().IsPlenkit() ? "Requested 0 byte read" : "Emtpy read data buffer"));
    EXPECT_TRUE(Commands().empty());
}

TEST_P(BackplaneBus, NackAfterAddressFailsAndTheNextTransactionClearsIt) {
    // Both failing calls use the same absent address: 0x33 shifted left is 0x66, giving 0x266 for
    // the write and 0x267 for the read, with no data command after either.
    uint8_t buffer[2] = {7, 8};
    EXPECT_TRUE(Fails([&] { i2c->Write(ABSENT, buffer, 2); }, lib().isI2C,
                      "[Plenkit] NACK after address phase - slave device not present or not "
                      "responding"));
    EXPECT_TRUE(Fails([&] { i2c->Read(ABSENT, buffer, 2); }, lib().isI2C,
                      std::string(lib().IsPlenkit() ? "[Plenkit] " : "") +
                          "NACK after address phase - slave device not present or not responding"));
    // Only the address commands went out: the NACK ended each transaction at once.
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{0x266, 0x267}));
    // Each transaction writes 4 to register 0x10 before its START. Without that, a flag left over
    // from the failed calls would make the polls report a NACK for a slave that does answer.
    EXPECT_NO_THROW(i2c->Write(SLAVE, buffer, 2));
}

TEST_P(BackplaneBus, HostBusErrorsPassThrough) {
    // With the FPGA gone from the host bus, the host master's own error reaches the caller.
    bench.master.Attach(fake::FakeBackplane::ADDRESS, nullptr);
    uint8_t buffer[1] = {1};
    // The expected type is the host fake's own, not the library's I2C exception, so the drivers
    // must not wrap or translate it.
    EXPECT_THROW(i2c->Write(SLAVE, buffer, 1), fake::BusError);
    EXPECT_THROW(i2c->Read(SLAVE, buffer, 1), fake::BusError);
}

TEST(BackplaneBusTimeout, WriteTimesOutAfter250msOf1msPolls) {
    Bench bench(bench::PLENKIT);
    auto plenk = bench.Make();
    bench.fpga.core.AddSlave(SLAVE);
    // STATUS never turns idle, so the completion wait can end only through its time-out.
    bench.fpga.core.busyForever = true;
    const uint8_t data[] = {1};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Fails([&] { plenk->GetI2CMaster()->Write(SLAVE, data, 1); },
                      bench::Is<plenkit::I2CException>, "[Plenkit] Write timeout"));
    // Only the lower bound is checked, because a busy machine may stretch the wait. The steady
    // clock keeps adjustments of the system time out of the measurement.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    // It polled, and slept 1 ms or more between polls; how many polls fit in the 250 ms is the
    // scheduler's to say on a loaded machine.
    EXPECT_GE(bench.fpga.core.statusReads, 2u);
    EXPECT_LE(bench.fpga.core.statusReads, 252u);
}

TEST(BackplaneBusTimeout, ReadTimeoutMessages) {
    for (const Library* lib : {&bench::PLENKIT, &bench::PLENKOR}) {
        // Each library gets a fresh bench, so neither the stuck core nor the slave carries over to
        // the next turn.
        Bench bench(*lib);
        auto plenk = bench.Make();
        bench.fpga.core.AddSlave(SLAVE);
        bench.fpga.core.busyForever = true;
        uint8_t data[1] = {};
        EXPECT_TRUE(Fails([&] { plenk->GetI2CMaster()->Read(SLAVE, data, 1); }, lib->isI2C,
                          lib == &bench::PLENKIT ? "[Plenkit] Read timeout" : "Read timeout"));
    }
}

TEST(PlenkitWriteRead, OneTransactionWithRepeatedStart) {
    Bench bench(bench::PLENKIT);
    auto plenk = bench.Make();
    bench.fpga.core.AddSlave(SLAVE, {0xC1, 0xC2});
    const uint8_t request[] = {0x05};
    uint8_t reply[2] = {};
    plenk->GetI2CMaster()->WriteRead(SLAVE, request, 1, reply, 2);
    // The request byte 0x05 has no STOP bit, so the bus stays held and 0x25F is a repeated START.
    // STOP comes only with the last read command, 0x100.
    EXPECT_EQ(bench.fpga.core.commands, (std::vector<uint32_t>{0x25E, 0x05, 0x25F, 0x000, 0x100}));
    EXPECT_EQ(
        bench.fpga.core.transfers,
        (std::vector<Transfer>{{SLAVE, false, false, {0x05}}, {SLAVE, true, false, {0xC1, 0xC2}}}));
    EXPECT_EQ(reply[0], 0xC1);
    EXPECT_EQ(reply[1], 0xC2);
    size_t nackPolls = 0;
    // The comparison adds 1 for each read of the NACK register. Polling after the repeated START
    // as well would give 20.
    for (const AvalonAccess& a : bench.fpga.Accesses()) nackPolls += !a.write && a.address == 0x10;
    EXPECT_EQ(nackPolls, 10u);  // only after the first address
}

TEST(PlenkitWriteRead, ChecksAndMessages) {
    Bench bench(bench::PLENKIT);
    auto plenk = bench.Make();
    bench.fpga.core.AddSlave(SLAVE);
    II2CMaster* i2c = plenk->GetI2CMaster();
    uint8_t out[8] = {}, in[8] = {};
    auto isI2C = bench::Is<plenkit::I2CException>;
    // This is the largest exchange accepted on an idle core: the address and three bytes fill the
    // 4 command entries counted by the check, and four reply bytes fill the receive room.
    EXPECT_NO_THROW(i2c->WriteRead(SLAVE, out, 3, in, 4));
    EXPECT_TRUE(Fails([&] { i2c->WriteRead(SLAVE, out, 4, in, 1); }, isI2C,
                      "Not enough space in write FIFO"));
    EXPECT_TRUE(Fails([&] { i2c->WriteRead(SLAVE, out, 1, in, 5); }, isI2C,
                      "Not enough space in read FIFO"));
    EXPECT_TRUE(
        Fails([&] { i2c->WriteRead(SLAVE, out, 0, in, 1); }, isI2C, "Empty write data buffer"));
    EXPECT_TRUE(
        Fails([&] { i2c->WriteRead(SLAVE, out, 1, in, 0); }, isI2C, "Requested 0 byte read"));
    EXPECT_TRUE(Fails([&] { i2c->WriteRead(ABSENT, out, 1, in, 1); }, isI2C,
                      "[Plenkit] NACK after address phase - slave device not present or not "
                      "responding"));
    // This setting stays on for the rest of the test, so the case has to come last. A stalled
    // write-read is reported as a read time-out, although it also writes.
    bench.fpga.core.busyForever = true;
    EXPECT_TRUE(
        Fails([&] { i2c->WriteRead(SLAVE, out, 1, in, 1); }, isI2C, "[Plenkit] Read timeout"));
}

TEST(PlenkorWriteRead, IsNotImplementedAndTouchesNothing) {
    Bench bench(bench::PLENKOR);
    auto plenk = bench.Make();
    uint8_t out[1] = {}, in[1] = {};
    // This failure is a plain runtime error instead of the library's I2C type, and the zero count
    // shows that it is thrown before any host bus access.
    EXPECT_TRUE(Fails([&] { plenk->GetI2CMaster()->WriteRead(SLAVE, out, 1, in, 1); },
                      bench::IsPlainRuntimeError, "NYI"));
    EXPECT_EQ(bench.master.Count(), 0u);
}

// Plenkor's Read holds the master's lock for the whole transaction: a second Read waits.
TEST(PlenkorRead, SecondReadWaitsForTheFirst) {
    Bench bench(bench::PLENKOR);
    auto plenk = bench.Make();
    bench.fpga.core.AddSlave(SLAVE, {1, 2});
    std::mutex m;
    std::condition_variable cv;
    bool firstWaiting = false, release = false;
    // The hook parks the first Read in the middle of its transaction, inside its STATUS access.
    // Later STATUS reads find firstWaiting set and return at once, so only one thread is ever
    // held.
    bench.fpga.onAccess = [&](const AvalonAccess& a) {
        if (a.write || a.address != 0x14) return;  // the first STATUS read of the first Read
        std::unique_lock<std::mutex> lock(m);
        if (firstWaiting) return;
        firstWaiting = true;
        cv.notify_all();
        // Waiting gives up the mutex, which lets the test thread see firstWaiting and later set
        // release. The predicate covers spurious wake-ups.
        cv.wait(lock, [&] { return release; });
    };
    uint8_t a[1] = {}, b[1] = {};
    std::thread first([&] { plenk->GetI2CMaster()->Read(SLAVE, a, 1); });
    {
        std::unique_lock<std::mutex> lock(m);
        // The access count may be taken only once the first Read is parked; before that its own
        // accesses would still be raising it.
        cv.wait(lock, [&] { return firstWaiting; });
    }
    const size_t before = bench.fpga.Accesses().size();
    std::thread second([&] { plenk->GetI2CMaster()->Read(SLAVE, b, 1); });
    // The pause gives a wrongly unlocked second Read time to show itself. A slow scheduler can
    // hide such a fault but cannot make a correct driver fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(bench.fpga.Accesses().size(), before);  // the second Read has not started
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the hook's test
        // of release and its sleep.
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // Both joins must come before a and b are examined, since the threads write them. The values 1
    // and 2 then confirm the order of the two reads.
    first.join();
    second.join();
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(b[0], 2);
}
