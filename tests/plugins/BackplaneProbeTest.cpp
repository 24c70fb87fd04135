// The factories: probing the backplane's firmware, choosing the driver variant, version checks.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "BackplaneBench.h"
#include "OstrelExceptions.h"

using bench::Bench;
using bench::Fails;
using bench::Library;
using fake::W;
using fake::WR;

// Blocks at least as large as a driver object are tracked, so a test can see a probe object freed.
namespace {
constexpr size_t BIG_BLOCK = 256 * 1024;
// A null slot is free. The array is fixed because a growing container would allocate and so
// re-enter operator new. Static storage starts zeroed, so allocations made before main find it
// usable. The counts balance as long as no more than 16 big blocks are alive at once.
std::atomic<void*> bigBlocks[16];
std::atomic<int> liveBigBlocks{0};
std::atomic<int> peakBigBlocks{0};

void NoteNew(void* block, size_t size) {
    if (size < BIG_BLOCK) return;
    for (auto& slot : bigBlocks) {
        // A failed exchange overwrites empty with the slot's content, so it has to be null again
        // for every slot.
        void* empty = nullptr;
        if (slot.compare_exchange_strong(empty, block)) break;
    }
    const int live = ++liveBigBlocks;
    int peak = peakBigBlocks;
    // Raises the peak without locking. A failed exchange reloads peak, and the loop ends once the
    // stored value is at least live, whether this thread or another one put it there.
    while (live > peak && !peakBigBlocks.compare_exchange_weak(peak, live)) {
    }
}

// The size is not known here, so a block counts as big only if its address is in a slot. Small
// blocks match none and leave the counter alone.
void NoteDelete(void* block) {
    if (block == nullptr) return;
    for (auto& slot : bigBlocks) {
        void* expected = block;
        if (slot.compare_exchange_strong(expected, nullptr)) {
            --liveBigBlocks;
            return;
        }
    }
}
}  // namespace

// Kept out of line: inlined, the compiler would pair the callers' new with the free inside.
[[gnu::noinline]] void* operator new(size_t size) {
    // malloc(0) may return null, which would look like exhausted memory, while operator new must
    // return a usable pointer even for size 0.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    NoteNew(block, size);
    return block;
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
    // The slot must be emptied before the memory is freed. Afterwards another thread could be
    // given the same address and register it while the old entry still stands.
    NoteDelete(block);
    std::free(block);
}
// The size is not needed, as the address identifies the block. The default array forms forward to
// these single-object operators, so big arrays are counted too.
[[gnu::noinline]] void operator delete(void* block, size_t) noexcept {
    NoteDelete(block);
    std::free(block);
}

namespace {

// The six writes that configure the backplane's I2C core, with 4- or 1-byte Avalon addresses:
// CTRL 0x0, CTRL 0x2, SCL_LOW 245, SCL_HIGH 305, SDA_HOLD 122, CTRL 0x3.
std::vector<fake::Transaction> CoreSetup(unsigned addressBytes) {
    const std::pair<uint8_t, uint32_t> writes[] = {{0x08, 0x0}, {0x08, 0x2}, {0x20, 245},
                                                   {0x24, 305}, {0x28, 122}, {0x08, 0x3}};
    std::vector<fake::Transaction> out;
    for (auto [reg, value] : writes) {
        // The register offsets fit in one byte, so a 4-byte address is three zeros and the offset,
        // and a 1-byte address is the offset alone.
        std::vector<uint8_t> bytes(addressBytes - 1, 0);
        bytes.push_back(reg);
        // Values go out least significant byte first: 305 is 0x131 and becomes 31 01 00 00.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        out.push_back(W(0x55, bytes));
    }
    return out;
}

std::vector<fake::Transaction> Concat(std::vector<fake::Transaction> a,
                                      const std::vector<fake::Transaction>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Probe : public ::testing::TestWithParam<Library> {};

INSTANTIATE_TEST_SUITE_P(Libraries, Probe, ::testing::Values(bench::PLENKIT, bench::PLENKOR),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST(ProbeWire, PlenkitConfiguresTheCoreThenReadsTheVersionAt0x40) {
    Bench bench(bench::PLENKIT, 4, 0x79491436);
    // The factory is called directly so that the log holds everything from the first construction
    // write on.
    std::unique_ptr<IPlenk> plenk(GetPlenkit(&bench.master));
    // The reply bytes 36 14 49 79 decode as 0x79491436.
    EXPECT_EQ(bench.master.Log(),
              Concat(CoreSetup(4), {WR(0x55, {0, 0, 0, 0x40}, {0x36, 0x14, 0x49, 0x79})}));
    EXPECT_EQ(plenk->GetFirmwareVersion(), 0x79491436u);
}

TEST(ProbeWire, PlenkorReadsTheVersionAt0x9150) {
    Bench bench(bench::PLENKOR, 4, 0xFFE07334);
    std::unique_ptr<IPlenk> plenk(GetPlenkor(&bench.master));
    EXPECT_EQ(bench.master.Log(),
              Concat(CoreSetup(4), {WR(0x55, {0, 0, 0x91, 0x50}, {0x34, 0x73, 0xE0, 0xFF})}));
}

TEST_P(Probe, VersionZeroRebuildsWith8BitAddressesAndChecksNothing) {
    const Library& lib = GetParam();
    // The firmware decodes 1-byte addresses here, so the probe's 4-byte version read returns 0.
    // The factory takes that as the sign to build the 8-bit driver.
    Bench bench(lib, 1);
    std::unique_ptr<IPlenk> plenk(lib.factory(&bench.master));
    ASSERT_NE(plenk, nullptr);
    // After the zero reply the log may hold only the second core set-up. A further version read
    // would show up as an extra transaction.
    const auto expected =
        Concat(CoreSetup(4), {WR(0x55,
                                 {0, 0, static_cast<uint8_t>(lib.map->version >> 8),
                                  static_cast<uint8_t>(lib.map->version)},
                                 {0, 0, 0, 0})});
    EXPECT_EQ(bench.master.Log(), Concat(expected, CoreSetup(1)));

    // The 8-bit driver reaches its version register at the low address byte.
    bench.master.ClearLog();
    // Neither library accepts this version, yet it is returned as it is. It is set after
    // construction, so the driver must read the register again instead of repeating an earlier
    // result.
    bench.fpga.version = 0xABCD;
    EXPECT_EQ(plenk->GetFirmwareVersion(), 0xABCDu);
    EXPECT_EQ(
        bench.master.Log(),
        (std::vector{WR(0x55, {static_cast<uint8_t>(lib.map->version)}, {0xCD, 0xAB, 0, 0})}));
}

TEST_P(Probe, AcceptedVersionsGiveThe32BitDriver) {
    const Library& lib = GetParam();
    const std::vector<uint32_t> accepted =
        lib.IsPlenkit() ? std::vector<uint32_t>{0x79491436, 0xDABD86BA, 0x243A5479}
                        : std::vector<uint32_t>{0xFFE07334};
    for (uint32_t version : accepted) {
        Bench bench(lib, 4, version);
        std::unique_ptr<IPlenk> plenk(lib.factory(&bench.master));
        ASSERT_NE(plenk, nullptr) << std::hex << version;
        // Only a 32-bit driver reaches the flash.
        EXPECT_STREQ(plenk->GetUpdateFirmwareStatus(), "Reading firmware file");
        EXPECT_EQ(plenk->GetUpdateFirmwareProgress(), 0.0f);
    }
}

TEST(ProbeVersion, PlenkitRejectsOtherVersionsListingTheAccepted) {
    // The second value is the one Plenkor accepts. The last shows that only zero leads to the
    // 8-bit driver, and that the message prints it as a bare 1, without padding.
    for (uint32_t version : {0x12345678u, 0xFFE07334u, 0x1u}) {
        Bench bench(bench::PLENKIT, 4, version);
        EXPECT_TRUE(Fails([&] { GetPlenkit(&bench.master); },
                          bench::Is<velor::InvalidVersionException>,
                          fmt::format("Incompatible version for Plenkit firmware. Required is one "
                                      "of: 79491436 dabd86ba 243a5479, actual: {:x}",
                                      version)));
    }
}

TEST(ProbeVersion, PlenkorRejectsOtherVersions) {
    for (uint32_t version : {0x12345678u, 0x79491436u, 0x1u}) {
        Bench bench(bench::PLENKOR, 4, version);
        EXPECT_TRUE(Fails([&] { GetPlenkor(&bench.master); }, bench::Is<plenk::PlenkException>,
                          fmt::format("Incompatible firmware version for Plenk module. Required: "
                                      "ffe07334, Actual: {:x}",
                                      version)));
    }
}

TEST_P(Probe, RejectedProbeObjectIsFreed) {
    const Library& lib = GetParam();
    Bench bench(lib, 4, 0x12345678);
    // The counts are compared with this baseline because other big blocks may already be alive.
    // The peak only ever rises, so it has to be set back before the call.
    const int before = liveBigBlocks;
    peakBigBlocks = before;
    EXPECT_ANY_THROW(lib.factory(&bench.master));
    EXPECT_EQ(peakBigBlocks, before + 1);  // the probe object existed ...
    EXPECT_EQ(liveBigBlocks, before);      // ... and is gone
}

TEST_P(Probe, ProbeObjectIsFreedBeforeThe8BitDriverIsBuilt) {
    const Library& lib = GetParam();
    Bench bench(lib, 1);
    const int before = liveBigBlocks;
    peakBigBlocks = before;
    // A raw pointer lets the test delete the driver at a known point, before the last count. Had
    // the probe object and the 8-bit driver been alive together, the peak would be before + 2.
    IPlenk* plenk = lib.factory(&bench.master);
    EXPECT_EQ(liveBigBlocks, before + 1);
    EXPECT_EQ(peakBigBlocks, before + 1);
    delete plenk;
    EXPECT_EQ(liveBigBlocks, before);
}

TEST_P(Probe, HostBusErrorsPassThroughTheFactory) {
    fake::FakeI2CMaster empty;  // nothing answers at 0x55
    EXPECT_THROW(GetParam().factory(&empty), fake::BusError);
    // Of the six set-up writes only the first is attempted, so the factory neither retries nor
    // falls back to 8-bit addresses after a bus error.
    EXPECT_EQ(empty.Count(), 1u);  // the first construction write failed; nothing else was tried
}

TEST_P(Probe, NullMasterIsRejected) {
    // A null master must be reported through the library's general exception type, not its I2C
    // type, since no bus has been involved yet.
    EXPECT_TRUE(
        Fails([&] { GetParam().factory(nullptr); }, GetParam().isGeneral, "No I2C master given"));
}
