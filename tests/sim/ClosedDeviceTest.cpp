// A closed device's pages answer nothing: an access through a pointer kept from an open handle
// ends the process naming the address, also once its board is gone, and a later board never
// takes its addresses. Reopening the board makes its pages accessible again, content intact.
// (A death test runs in a new process: its addresses differ from the ones seen here.)

#include <sys/mman.h>

#include "SimTestSupport.h"

namespace {

using namespace platform;
namespace map = kaldo::board;

constexpr uint64_t SEQUENCER_WORD = map::SEQUENCER + 0x100;  // a memory page

class SimClosedDevice : public simtest::OpenBoardTest {
protected:
    void SetUp() override {
        OpenBoardTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void Close() { ASSERT_EQ(PciDeviceClose(handle), STATUS_SUCCESS); }
};

TEST_F(SimClosedDevice, RegisterAccessAfterCloseAborts) {
    Close();
    EXPECT_DEATH(
        Read(map::SYSTEM_ID),
        "sim: access to a closed device at 0x[0-9a-f]+0a8 \\(board 0 BAR 4 offset 0x20a8\\)");
    EXPECT_DEATH(Write(map::CONTROL_PIO, 1),
                 "access to a closed device at 0x[0-9a-f]+000 \\(board 0 BAR 4 offset 0x2000\\)");
}

TEST_F(SimClosedDevice, MemoryAccessAfterCloseAborts) {
    Close();
    EXPECT_DEATH(Write(SEQUENCER_WORD, 1),
                 "access to a closed device at 0x[0-9a-f]+100 \\(board 0 BAR 4 offset 0x400100\\)");
    EXPECT_DEATH(*reinterpret_cast<volatile uint32_t*>(bar0 + 0x1000) = 1,
                 "access to a closed device .*BAR 0 offset 0x1000");
}

TEST_F(SimClosedDevice, ReopenedBoardKeepsItsAddressesAndContent) {
    Write(SEQUENCER_WORD, 0x600DF00D);
    Board().SetSystemId(0x12345678);
    Close();
    Board().Poke(map::BAR, SEQUENCER_WORD + 4, 0xFEED);  // the board's own side stays usable
    DeviceInfo info{};
    Open(0, &info);
    ASSERT_EQ(reinterpret_cast<uint8_t*>(info.items[1].userAddress), bar4);
    EXPECT_EQ(Read(SEQUENCER_WORD), 0x600DF00Du);
    EXPECT_EQ(Read(SEQUENCER_WORD + 4), 0xFEEDu);
    EXPECT_EQ(Read(map::SYSTEM_ID), 0x12345678u);
}

TEST_F(SimClosedDevice, AddressesOfAGoneBoardAreNeverReused) {
    uint8_t* const old = bar4;
    Reconfigure();
    EXPECT_NE(bar4, old);
    EXPECT_DEATH(*reinterpret_cast<volatile uint32_t*>(old + map::SYSTEM_ID),
                 "access to a closed device at 0x[0-9a-f]+0a8 \\(its board no longer exists\\)");
    EXPECT_DEATH(*reinterpret_cast<volatile uint32_t*>(old + SEQUENCER_WORD) = 1,
                 "its board no longer exists");
    // The space a gone board held is never handed out again.
    EXPECT_EQ(mmap(old, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
              MAP_FAILED);
}

TEST_F(SimClosedDevice, AccessBetweenTheBarsAborts) {
    const uint64_t pastTheEnd = Board().BarSize(map::BAR);
    EXPECT_DEATH(Read(pastTheEnd), "access outside the BARs of a board at 0x[0-9a-f]+000");
}

}  // namespace
