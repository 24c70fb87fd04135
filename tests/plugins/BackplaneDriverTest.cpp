// The backplane drivers' operations besides the flash: control block, variant gaps.

#include <gtest/gtest.h>

#include <functional>

#include "BackplaneBench.h"

using bench::Bench;
using bench::Fails;
using bench::Library;
using fake::AvalonWrite;
using fake::W;

namespace {

// The pointer to member lets one table drive both libraries through the IPlenk interface.
struct ControlCase {
    const char* name;
    void (IPlenk::*operation)();
    uint32_t address;  // 32-bit Avalon address of the register written
    uint32_t value;
    uint32_t outputsAfter;  // starting from outputs 0x100
};

// Register A at 0x80 replaces all outputs, while register B at 0x90 sets bits and keeps the rest.
// From 0x100, A1 therefore leaves 0x001 and B1 gives 0x101.
const ControlCase CONTROL_CASES[] = {
    {"B1", &IPlenk::WriteControlB1, 0x90, 1, 0x101},
    {"A1", &IPlenk::WriteControlA1, 0x80, 1, 0x001},
    {"B2", &IPlenk::WriteControlB2, 0x90, 2, 0x102},
    {"A2", &IPlenk::WriteControlA2, 0x80, 2, 0x002},
};

}  // namespace

TEST(PlenkitControl, EachOperationIsOneWriteToRegisterAOrB) {
    for (unsigned addressBytes : {4u, 1u}) {
        for (const ControlCase& c : CONTROL_CASES) {
            SCOPED_TRACE(testing::Message()
                         << c.name << " with " << addressBytes << "-byte addresses");
            // A new bench for each case keeps the outputs and the access log of one operation out
            // of the next.
            Bench bench(bench::PLENKIT, addressBytes);
            auto plenk = bench.Make();
            // The bit set beforehand is what tells a replacing write from a bit-setting one; from
            // 0 both would end alike.
            bench.fpga.outputs = 0x100;
            (plenk.get()->*c.operation)();
            EXPECT_EQ(bench.fpga.Accesses(), (std::vector{AvalonWrite(c.address, c.value)}));
            EXPECT_EQ(bench.fpga.outputs, c.outputsAfter);
        }
    }
}

// The address goes out most significant byte first and the value least significant byte first.
// With one-byte addresses just the low address byte is sent, so the message shrinks from 8 bytes
// to 5.
TEST(PlenkitControl, WireBytesOfBothAddressWidths) {
    Bench wide(bench::PLENKIT, 4);
    // The temporary driver lives until the end of this statement, which is long enough for the
    // write; the log belongs to the bench.
    wide.Make()->WriteControlA1();
    EXPECT_EQ(wide.master.Log(), (std::vector{W(0x55, {0x00, 0x00, 0x00, 0x80, 0x01, 0, 0, 0})}));

    Bench narrow(bench::PLENKIT, 1);
    narrow.Make()->WriteControlA2();
    EXPECT_EQ(narrow.master.Log(), (std::vector{W(0x55, {0x80, 0x02, 0x00, 0x00, 0x00})}));
}

TEST(PlenkorControl, ControlOperationsAreNotImplemented) {
    for (unsigned addressBytes : {4u, 1u}) {
        Bench bench(bench::PLENKOR, addressBytes);
        auto plenk = bench.Make();
        for (const ControlCase& c : CONTROL_CASES) {
            EXPECT_TRUE(Fails([&] { (plenk.get()->*c.operation)(); },
                              bench::Is<plenk::PlenkException>, "NYI"))
                << c.name;
        }
        // Checked before the version is asked for, because that call may use the bus itself.
        EXPECT_EQ(bench.master.Count(), 0u);
        EXPECT_EQ(plenk->GetFirmwareVersion(), bench::PLENKOR.acceptedVersion);  // still usable
    }
}

TEST(PlenkitDump, DumpIsNotImplemented) {
    for (unsigned addressBytes : {4u, 1u}) {
        Bench bench(bench::PLENKIT, addressBytes);
        auto plenk = bench.Make();
        EXPECT_TRUE(Fails([&] { plenk->DumpFlash(0, "/tmp/unused"); },
                          bench::Is<plenkit::PlenkitException>, "NYI"));
        // The refusal comes before any bus traffic, with either address width.
        EXPECT_EQ(bench.master.Count(), 0u);
    }
}

TEST(Plenk8Bit, FlashOperationsAreNotSupported) {
    for (const Library* lib : {&bench::PLENKIT, &bench::PLENKOR}) {
        SCOPED_TRACE(lib->name);
        Bench bench(*lib, 1);
        auto plenk = bench.Make();
        const char* text = "Function not supported on this firmware version";
        EXPECT_TRUE(Fails([&] { plenk->UpdateFirmware("/tmp/unused"); }, lib->isFlash, text));
        EXPECT_TRUE(Fails([&] { plenk->GetUpdateFirmwareProgress(); }, lib->isFlash, text));
        EXPECT_TRUE(Fails([&] { plenk->GetUpdateFirmwareStatus(); }, lib->isFlash, text));
        // DumpFlash is tried on Plenkor alone, as Plenkit answers it with NYI. The two equal
        // writes in the log come from UpdateFirmware and DumpFlash, one each; the progress and
        // status calls add none. The value bytes 00 00 02 00 are 0x20000, which is bit 17.
        if (lib == &bench::PLENKOR) {
            EXPECT_TRUE(Fails([&] { plenk->DumpFlash(0, "/tmp/unused"); }, lib->isFlash, text));
            // Output 17 is raised through register B at its low address byte 0x10 first, and
            // nothing else reaches the backplane.
            EXPECT_EQ(bench.master.Log(), (std::vector{W(0x55, {0x10, 0x00, 0x00, 0x02, 0x00}),
                                                       W(0x55, {0x10, 0x00, 0x00, 0x02, 0x00})}));
        } else {
            EXPECT_EQ(bench.master.Count(), 0u);
        }
    }
}

// Equal pointers show that the driver hands out one master instead of building one per call. The
// count is taken after both calls, so it covers the first as well as the repeated one.
TEST(PlenkGetI2CMaster, ReturnsTheSameBackplaneMasterWithoutBusAccess) {
    for (const Library* lib : {&bench::PLENKIT, &bench::PLENKOR}) {
        Bench bench(*lib);
        auto plenk = bench.Make();
        II2CMaster* first = plenk->GetI2CMaster();
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(plenk->GetI2CMaster(), first);
        EXPECT_EQ(bench.master.Count(), 0u);
    }
}
