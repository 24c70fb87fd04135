/*
 * Drives the module's DMA path into host memory on a simulated bus and checks what it leaves
 * behind: descriptor tables, sequencer programs, lock counts, log records and delivered bytes. A
 * test that depends on fragmentation picks it first, because preparing a buffer is what locks it
 * and cuts it into descriptors. Results are then read from the simulated memory itself, through
 * Table() or the program words, instead of from return values. Lock counts back up the refusals
 * and releases, since a leaked pin would not show in the transferred data.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/Failure.h"
#include "BoardMemory.h"
#include "ModuleFixture.h"
#include "OstrelExceptions.h"
#include "datapath/PCIDMARegisters.h"

namespace dma = kaldo::pcidma;
namespace map = kaldo::board;
using namespace std::chrono;

namespace {

// Page-aligned host memory.
struct HostBuffer {
    // std::aligned_alloc wants a size that is a multiple of the alignment, so callers pass whole
    // pages. The 0xEE fill makes an untouched word read 0xEEEEEEEE, which lets a test show that
    // nothing was written there.
    explicit HostBuffer(size_t size)
        : size(size), bytes(static_cast<uint8_t*>(std::aligned_alloc(4096, size))) {
        std::memset(bytes, 0xEE, size);
    }
    ~HostBuffer() { std::free(bytes); }
    // The index counts 32-bit words, not bytes: Word(1024) is at byte 4096, the start of the
    // second page.
    uint32_t Word(size_t i) const {
        uint32_t value;
        std::memcpy(&value, bytes + 4 * i, 4);
        return value;
    }
    size_t size;
    uint8_t* bytes;
};

// Decoded form of a table entry: source is a DDR4 address, destination a bus address, and words
// the length in 32-bit units, so a 4096-byte page has 1024.
struct Descriptor {
    uint64_t source, destination;
    uint32_t words, id;
};

class TransferTest : public ModuleTest {
protected:
    // The descriptor table of the latest prepared transfer: the aligned start of the last
    // contiguous lock.
    uint8_t* Table() const {
        // Must match the rounding of LockContiguousBuffer, which moves up a full page even when
        // the raw address is already aligned: 0x10000 and 0x10010 both give 0x11000.
        const auto raw = reinterpret_cast<uint64_t>(bus.LastContigLockPointer());
        return reinterpret_cast<uint8_t*>((raw / 4096 + 1) * 4096);
    }
    // An entry takes 32 bytes. Words 0 to 3 hold the two 64-bit addresses, low half first; word 4
    // packs the length in its low 18 bits and the identifier above them. For example, 0x40400
    // decodes to 0x400 = 1024 words with identifier 1.
    Descriptor DescriptorAt(size_t i) const {
        uint32_t w[8];
        std::memcpy(w, Table() + dma::DESCRIPTORS + 32 * i, sizeof w);
        return {uint64_t{w[1]} << 32 | w[0], uint64_t{w[3]} << 32 | w[2], w[4] & 0x3FFFF,
                w[4] >> 18};
    }
    // Counts writes to the last-pointer register, the one that starts a transfer, in the whole
    // recorded access list. Call ClearAccesses first, or earlier launches are counted too.
    size_t Launches() const {
        size_t n = 0;
        for (const auto& a : bus.Accesses())
            n += a.write && a.bar == map::DMA_BAR && a.offset == dma::WR_LAST_PTR;
        return n;
    }
};

}  // namespace

TEST_F(TransferTest, OnePageIsOneDescriptor) {
    HostBuffer buffer(4096);
    module->PrepareHostBuffer(buffer.bytes, 4096, 0x100, false);
    const Descriptor d = DescriptorAt(0);
    EXPECT_EQ(d.source, dma::DDR4_BASE + 0x100);
    EXPECT_EQ(d.words, 1024u);
    EXPECT_EQ(d.id, 0u);
    // The destination is a bus address, so it is translated back before it can be compared with
    // the host pointer.
    EXPECT_EQ(bus.BusToHost(d.destination, 4096), buffer.bytes);
}

TEST_F(TransferTest, ContiguousRunsAreCutAtTheDescriptorLimit) {
    bus.SetFragmentation(sim::Fragmentation::OneRun);
    HostBuffer buffer(0x200000);
    module->PrepareHostBuffer(buffer.bytes, buffer.size, 0, false);
    const uint64_t a = dma::DDR4_BASE;
    // 0x200000 bytes split into two pieces of 0xFF000 and a rest of 0x2000, with each source
    // starting where the previous piece ended. A full 0x100000 piece would be 0x40000 words, one
    // more than the 18-bit length field can hold.
    const std::vector<std::pair<uint64_t, uint32_t>> expected = {
        {a, 0xFF000 / 4}, {a + 0xFF000, 0xFF000 / 4}, {a + 0x1FE000, 0x2000 / 4}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(DescriptorAt(i).source, expected[i].first) << i;
        EXPECT_EQ(DescriptorAt(i).words, expected[i].second) << i;
    }
}

TEST_F(TransferTest, DescriptorIdentifiersWrapAt128) {
    bus.SetFragmentation(sim::Fragmentation::EveryPage);
    // 130 separate pages give entries 0 to 129, enough to see the last identifier, the wrap to 0,
    // and a source address that keeps advancing after the wrap.
    HostBuffer buffer(130 * 4096);
    module->PrepareHostBuffer(buffer.bytes, buffer.size, 0, false);
    EXPECT_EQ(DescriptorAt(127).id, 127u);
    EXPECT_EQ(DescriptorAt(128).id, 0u);
    EXPECT_EQ(DescriptorAt(129).source, dma::DDR4_BASE + 129 * 4096);
}

TEST_F(TransferTest, ArgumentChecksComeBeforeAnyLock) {
    // Each call spoils one argument: the size (6), the host address (8 bytes past a page start),
    // then the board address (2). The final count shows that none of them left a pin behind.
    HostBuffer buffer(8192);
    EXPECT_EQ(Failure<kaldo::PCIDMAException>(
                  [&] { module->PrepareHostBuffer(buffer.bytes, 6, 0, false); }),
              "Incorrect PCI DMA Write size");
    EXPECT_EQ(Failure<kaldo::PCIDMAException>(
                  [&] { module->PrepareHostBuffer(buffer.bytes + 8, 8, 0, false); }),
              "PCI DMA Write destination address not aligned on 4096B boundary");
    EXPECT_EQ(Failure<kaldo::PCIDMAException>(
                  [&] { module->PrepareHostBuffer(buffer.bytes, 8, 2, false); }),
              "Incorrect PCI DMA Write source address");
    EXPECT_EQ(bus.LockedBuffers(), 0u);
}

TEST_F(TransferTest, PreparedTablesAreReused) {
    HostBuffer buffer(8192);
    module->PrepareHostBuffer(buffer.bytes, 8192, 0, false);
    // The shorter request has the same buffer and source address, so it finds the first table. If
    // isGpu were examined here, true would be refused as it is for a new lock.
    module->PrepareHostBuffer(buffer.bytes, 4096, 0, true);  // cached: covered, isGpu not looked at
    EXPECT_EQ(bus.LockedBuffers(), 2u);                      // one table, one host buffer
    bus.ClearAccesses();
    module->TransferRXBufferToHost(buffer.bytes, 4096, 0, false);
    module->TransferRXBufferToHost(buffer.bytes, 8192, 0, false);
    EXPECT_EQ(Launches(), 2u);
    EXPECT_EQ(bus.LockedBuffers(), 2u);
    // The size passed is 0 although 8192 bytes were prepared, and both locks still go: the release
    // does not depend on the length.
    module->ReleaseHostBuffer(buffer.bytes, 0, 0);
    EXPECT_EQ(bus.LockedBuffers(), 0u);
}

// A lock or a table covers the bytes it was made for: a larger transfer into the same buffer
// would copy only those and report success. It is refused, naming both lengths, and launches
// nothing.
TEST_F(TransferTest, ATransferLargerThanItsLockOrTableIsRefused) {
    HostBuffer buffer(16 * 4096);
    const auto address = reinterpret_cast<uint64_t>(buffer.bytes);
    // An explicit lock without a table makes the lock itself the limit, so this refusal is a
    // PCIDeviceException. After the release below, the prepared table is the limit and the
    // exception type changes to PCIDMAException.
    module->LockDMABuffer(buffer.bytes, 4096, false);
    EXPECT_EQ(Failure<kaldo::PCIDeviceException>(
                  [&] { module->TransferRXBufferToHost(buffer.bytes, buffer.size, 0, false); }),
              fmt::format("PCIDeviceException: DMA buffer {:#x} is locked with 4096 bytes; 65536 "
                          "bytes do not fit in it.",
                          address));
    EXPECT_EQ(Failure<kaldo::PCIDeviceException>(
                  [&] { module->LockDMABuffer(buffer.bytes, 8192, false); }),
              fmt::format("PCIDeviceException: DMA buffer {:#x} is locked with 4096 bytes; 8192 "
                          "bytes do not fit in it.",
                          address));
    module->ReleaseHostBuffer(buffer.bytes, 0, 0);
    module->PrepareHostBuffer(buffer.bytes, 8192, 0, false);
    bus.ClearAccesses();
    EXPECT_EQ(Failure<kaldo::PCIDMAException>(
                  [&] { module->TransferRXBufferToHost(buffer.bytes, buffer.size, 0, false); }),
              "PCI DMA Write of 65536 bytes exceeds the 8192 bytes prepared for this buffer");
    EXPECT_EQ(Launches(), 0u);
    // Byte 4096 lies inside the 8192 prepared bytes, so its fill value shows that not even the
    // part that would fit was copied.
    EXPECT_EQ(buffer.Word(4096 / 4), 0xEEEEEEEEu);
}

// A buffer that several transfers write into (each its own source address) stays locked while
// any of them is prepared: releasing one transfer keeps the pages pinned for the others and says
// so. ReleaseDMABuffer gives the whole buffer back, every transfer into it with it.
TEST_F(TransferTest, ABufferStaysLockedWhileAnotherTransferUsesIt) {
    HostBuffer buffer(4096);
    const auto address = reinterpret_cast<uint64_t>(buffer.bytes);
    module->LockDMABuffer(buffer.bytes, 4096, false);
    module->PrepareTransferRXBufferToHost(0, buffer.bytes, 4096, 0x1000, false);
    module->PrepareTransferRXBufferToHost(1, buffer.bytes, 4096, 0x2000, false);
    EXPECT_EQ(bus.LockedBuffers(), 4u);  // two tables, one host buffer, the disarmed table
    logger->Clear();
    // The source address 0x1000 selects which of the two transfers to give up. Its table goes,
    // taking the count from 4 to 3, while the host buffer stays pinned for the transfer from
    // 0x2000.
    module->ReleaseHostBuffer(buffer.bytes, 4096, 0x1000);
    EXPECT_EQ(bus.LockedBuffers(), 3u);
    EXPECT_EQ(logger->Messages(velor::DEBUG),
              (std::vector<std::string>{fmt::format(
                  "DMA buffer {:#x} stays locked: 1 prepared transfers still use it.", address)}));
    module->TransferRXBufferToHost(buffer.bytes, 4096, 0x2000, false);  // still lands
    // Simulated DDR4 words hold their own index, so data from 0x2000 starts with 0x800; the
    // released transfer from 0x1000 would have delivered 0x400.
    EXPECT_EQ(buffer.Word(0), 0x2000u / 4);
    module->ReleaseDMABuffer(buffer.bytes);
    EXPECT_EQ(bus.LocksOverlapping(buffer.bytes, buffer.size), 0u);
    EXPECT_EQ(bus.LockedBuffers(), 1u);  // the disarmed table, until the device goes
}

TEST_F(TransferTest, TransferDeliversTheDdr4Bytes) {
    bus.SetFragmentation(sim::Fragmentation::Random, 7);
    HostBuffer buffer(64 * 4096);
    // A source that is not page aligned: the first word expected is 0x12340 / 4 = 0x48D0, and the
    // last, at i = 65535, is 0x148CF. Under random fragmentation, a swapped or misplaced piece
    // breaks this sequence.
    const size_t source = 0x12340;
    module->TransferRXBufferToHost(buffer.bytes, buffer.size, source, false);
    for (size_t i = 0; i < buffer.size / 4; ++i) {
        ASSERT_EQ(buffer.Word(i), source / 4 + i) << i;  // DDR4 words carry their own index
    }
}

// A program index beyond the 256 programs is refused before anything is prepared or locked.
TEST_F(TransferTest, TransferProgramsAndTheirLimit) {
    HostBuffer buffer(4096), other(4096);
    // 256 is the first index out of range, as valid ones run from 0 to 255. The zero lock count
    // also covers the disarmed table, which is counted once a program has been prepared.
    for (const size_t idx : {256, 300}) {
        EXPECT_EQ(Failure<kaldo::ValidationException>([&] {
                      module->PrepareTransferRXBufferToHost(idx, other.bytes, 4096, 0, false);
                  }),
                  fmt::format("Exceeded number of unique transfer indexes: {}", idx));
        EXPECT_EQ(bus.LockedBuffers(), 0u) << idx;
    }
    module->PrepareTransferRXBufferToHost(3, buffer.bytes, 4096, 0x40, false);
    const BoardMemory memory{bus.GetBoard(0)};
    // A program takes 48 bytes: six pairs of a register offset and its value, 4 bytes each. Index
    // 3 therefore starts 144 bytes in, and the values of pairs 0 and 1, at +4 and +12, are the
    // high and low halves of the table's bus address.
    const uint64_t program = map::SEQUENCER + 0x1B0000 + 48 * 3;
    const uint64_t table = uint64_t{memory.Get(program + 4)} << 32 | memory.Get(program + 12);
    uint32_t d[8];
    std::memcpy(d, bus.BusToHost(table + dma::DESCRIPTORS, sizeof d), sizeof d);
    EXPECT_EQ(uint64_t{d[1]} << 32 | d[0], dma::DDR4_BASE + 0x40);
    EXPECT_EQ(bus.BusToHost(uint64_t{d[3]} << 32 | d[2], 4096), buffer.bytes);
    // The order matters: WR_LAST_PTR starts the transfer, so the table address, FIFO address and
    // size have to be written before it.
    const std::vector<uint32_t> registers = {dma::WR_TABLE_HI,     dma::WR_TABLE_LO,
                                             dma::WR_FIFO_ADDR_HI, dma::WR_FIFO_ADDR_LO,
                                             dma::WR_TABLE_SIZE,   dma::WR_LAST_PTR};
    for (size_t pair = 0; pair < 6; ++pair)
        EXPECT_EQ(memory.Get(program + 8 * pair), registers[pair]);
    EXPECT_EQ(memory.Get(program + 8 * 3 + 4), dma::DESCRIPTOR_FIFO);
    EXPECT_EQ(memory.Get(program + 8 * 4 + 4), 0u);  // one descriptor
    EXPECT_EQ(memory.Get(program + 8 * 5 + 4), 0u);
    EXPECT_EQ(bus.LockedBuffers(), 3u);  // the table, the host buffer, the disarmed table
    // The same refusal once programs exist: the locks of index 3 must survive it, and the other
    // buffer must not gain one.
    EXPECT_EQ(Failure<kaldo::ValidationException>(
                  [&] { module->PrepareTransferRXBufferToHost(300, other.bytes, 4096, 0, false); }),
              "Exceeded number of unique transfer indexes: 300");
    EXPECT_EQ(bus.LockedBuffers(), 3u);
    EXPECT_EQ(bus.LocksOverlapping(other.bytes, other.size), 0u);
}

TEST_F(TransferTest, ReleasingAnUnpreparedBufferUnlocksIt) {
    HostBuffer buffer(4096);
    // With no table prepared, ReleaseHostBuffer still drops the plain lock, and a second call on
    // the now unknown buffer does nothing.
    module->LockDMABuffer(buffer.bytes, 4096, false);
    module->ReleaseHostBuffer(buffer.bytes, 4096, 0);
    EXPECT_EQ(bus.LockedBuffers(), 0u);
    EXPECT_NO_THROW(module->ReleaseHostBuffer(buffer.bytes, 4096, 0));
}

TEST_F(TransferTest, DescriptorLimit) {
    bus.SetFragmentation(sim::Fragmentation::EveryPage);
    // With each page separate, a page costs one descriptor: 16384 pages fill the table exactly and
    // 16385 exceed it by one.
    HostBuffer exact(16384 * 4096ull);
    EXPECT_NO_THROW(module->PrepareHostBuffer(exact.bytes, exact.size, 0, false));
    HostBuffer over(16385 * 4096ull);
    EXPECT_EQ(Failure<kaldo::PCIDMAException>(
                  [&] { module->PrepareHostBuffer(over.bytes, over.size, 0, false); }),
              "Exceeded available number of descriptors. Requested 16385 available 16384.");
    // Two host buffers and two tables. The refused attempt keeps its pair, so the caller has to
    // release that buffer as well.
    EXPECT_EQ(bus.LockedBuffers(), 4u);  // both stay locked until released
    // Trying again gives the first attempt's table back before locking a new one.
    EXPECT_THROW(module->PrepareHostBuffer(over.bytes, over.size, 0, false),
                 kaldo::PCIDMAException);
    EXPECT_EQ(bus.LockedBuffers(), 4u);
    module->ReleaseHostBuffer(over.bytes, 0, 0);
    EXPECT_EQ(bus.LockedBuffers(), 2u);
}

// The engine's count goes to the module's log at DEBUG, never to the host's standard output.
TEST_F(TransferTest, StalledEngine) {
    HostBuffer buffer(4096);
    logger->Clear();
    testing::internal::CaptureStdout();
    // An idle engine returns false at once after a single poll, hence exactly one log record.
    EXPECT_FALSE(module->WaitForPendingTransfers());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(logger->Messages(velor::DEBUG), (std::vector<std::string>{"regs->WR_FIFO_COUNT: 0"}));
    // The stall lasts for the rest of the test. The transfer that times out leaves one entry
    // pending, which the later wait then polls until its own timeout.
    bus.GetBoard(0).SetPcieDmaStalled();
    auto start = steady_clock::now();
    EXPECT_EQ(Failure<kaldo::PCIDMAException>(
                  [&] { module->TransferRXBufferToHost(buffer.bytes, 4096, 0, false); }),
              "PCI DMA Write timeout");
    EXPECT_GT(steady_clock::now() - start, milliseconds(1000));
    EXPECT_TRUE(bus.GetBoard(0).FaultFired(sim::BoardFault::PcieDmaStalled));
    logger->Clear();
    start = steady_clock::now();
    EXPECT_EQ(Failure<velor::OstrelException>([&] { module->WaitForPendingTransfers(); }),
              "WaitFotPendingTransfers timeout.");
    EXPECT_GT(steady_clock::now() - start, milliseconds(1000));
    const auto polls = logger->Messages(velor::DEBUG);
    // At about 10 ms per poll, a wait of over 1000 ms gives roughly 100 records; the low bound
    // leaves room for a slow machine. ASSERT is needed because front() on an empty vector is
    // undefined.
    ASSERT_GT(polls.size(), 10u);  // one record per poll, every 10 ms or so
    EXPECT_EQ(polls.front(), "regs->WR_FIFO_COUNT: 1");
}
