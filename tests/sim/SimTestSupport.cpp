/*
 * Gives each test a simulated board opened through the driver interface and takes it down
 * afterwards. SetUp configures the bus, opens the driver and opens the first board. Open notes
 * every handle in opened_, from which CloseAll later closes them. Transfer sends SPI words through
 * the registers and relies on Until for its waits.
 */
#include "SimTestSupport.h"

#include <unistd.h>

#include <thread>

#include "frontend/SPIRegisters.h"

namespace simtest {

using namespace platform;

void OpenBoardTest::SetUp() {
    bus.Configure(Boards());
    ASSERT_EQ(DriverOpen(DRIVER_OPEN_USER | DRIVER_OPEN_CHECK_VERSION), STATUS_SUCCESS);
    OpenFirst();
}

void OpenBoardTest::OpenFirst() {
    DeviceInfo info{};
    handle = Open(0, &info);
    ASSERT_NE(handle, nullptr);
    bar0 = reinterpret_cast<uint8_t*>(info.items[0].userAddress);
    bar4 = reinterpret_cast<uint8_t*>(info.items[1].userAddress);
    // Opening touches the board too; clearing here lets a test see only its own accesses.
    bus.ClearAccesses();
}

void OpenBoardTest::CloseAll() {
    for (const auto& [index, opened] : opened_) {
        // A test may have closed the board itself or configured fewer boards, so such handles are
        // skipped.
        if (index < bus.BoardCount() && Board(index).IsOpen()) {
            EXPECT_EQ(PciDeviceClose(opened), STATUS_SUCCESS);
        }
    }
    opened_.clear();
}

// Handles are closed before the bus is configured again, while the driver stays open.
void OpenBoardTest::Reconfigure() {
    CloseAll();
    bus.Configure(Boards());
    OpenFirst();
}

void OpenBoardTest::TearDown() {
    CloseAll();
    if (bus.DriverOpen()) {
        EXPECT_EQ(DriverClose(), STATUS_SUCCESS);
    }
}

DeviceHandle OpenBoardTest::Open(uint32_t index, DeviceInfo* info) {
    ScanResult scan{};
    EXPECT_EQ(PciScanDevices(kaldo::board::VENDOR_ID, kaldo::board::DEVICE_ID, &scan),
              STATUS_SUCCESS);
    EXPECT_GT(scan.count, index);
    DeviceInfo local{};
    DeviceInfo& target = info != nullptr ? *info : local;
    target.slot = scan.slots[index];
    EXPECT_EQ(PciGetDeviceInfo(&target), STATUS_SUCCESS);
    DeviceHandle opened = nullptr;
    EXPECT_EQ(PciDeviceOpen(&opened, &target, nullptr), STATUS_SUCCESS);
    if (opened != nullptr) opened_.emplace_back(index, opened);
    return opened;
}

uint32_t OpenBoardTest::Transfer(uint64_t spi, uint32_t word) {
    namespace reg = kaldo::spi;
    Write(spi + reg::SLAVESELECT, 1);
    // Drops an unread answer, which would otherwise keep RRDY up and the idle wait below from
    // ending.
    Read(spi + reg::RXDATA);
    const auto idle = reg::STATUS_TRDY | reg::STATUS_TMT;
    EXPECT_TRUE(Until(Clock::now(), [&] {
        return (Read(spi + reg::STATUS) & (idle | reg::STATUS_RRDY)) == idle;
    }));
    Write(spi + reg::TXDATA, word);
    EXPECT_TRUE(Until(Clock::now(), [&] { return Read(spi + reg::STATUS) & reg::STATUS_RRDY; }));
    return Read(spi + reg::RXDATA);
}

std::optional<Clock::duration> Until(Clock::time_point start, const std::function<bool()>& done,
                                     Clock::duration limit) {
    // The condition is tested before the limit, so it is checked at least once even if start lies
    // far back.
    while (!done()) {
        if (Clock::now() - start > limit) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(10));
    }
    return Clock::now() - start;
}

uint64_t ThreadId() {
    return static_cast<uint64_t>(gettid());
}

}  // namespace simtest
