// The fault handler's own safety: nothing unwinds through a trapped access, a model never waits
// on itself, the interrupted code keeps its errno, and a device is not opened once another
// SIGSEGV handler took the place of ours.

#include <gmock/gmock.h>
#include <signal.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "SimTestSupport.h"
#include "board/I2CRegisters.h"
#include "sim/board/i2c/I2CSlave.h"

namespace {

using namespace platform;
namespace map = kaldo::board;
namespace i2c = kaldo::i2c;

constexpr uint8_t DEVICE = 0x50;

// A device whose START runs `onStart` inside the host's register access.
class StartHook : public sim::I2CSlave {
public:
    explicit StartHook(std::function<void()> onStart) : onStart_(std::move(onStart)) {}
    bool Start(bool) override {
        onStart_();
        return true;
    }
    bool Write(uint8_t) override { return true; }
    uint8_t Read() override { return 0; }
    void Stop() override {}

private:
    std::function<void()> onStart_;
};

class SimTrapSafety : public simtest::OpenBoardTest {
protected:
    void SetUp() override {
        OpenBoardTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    // Addresses the device with `onStart` attached and waits for the core to run the transfer.
    void AddressDevice(std::function<void()> onStart) {
        Board().AttachI2cDevice(DEVICE, std::make_shared<StartHook>(std::move(onStart)));
        Write(map::I2C + i2c::CTRL, i2c::CTRL_EN);
        Write(map::I2C + i2c::TFR_CMD, i2c::TFR_CMD_STA | i2c::TFR_CMD_STO | DEVICE << 1);
        simtest::Until(simtest::Clock::now(),
                       [&] { return !(Read(map::I2C + i2c::STATUS) & i2c::STATUS_CORE_STATUS); });
    }
};

TEST_F(SimTrapSafety, AModelThatThrowsAbortsNamingTheAccessAndItsError) {
    EXPECT_DEATH(AddressDevice([] { throw std::runtime_error("device model broke"); }),
                 "sim: model fault on board 0 BAR 4 offset 0x20[cd][0-9a-f] \\((read|write) from "
                 "0x[0-9a-f]+\\): device model broke");
}

TEST_F(SimTrapSafety, ARegisterAccessFromInsideAModelIsRefused) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer installs its own SIGSEGV wrapper that blocks every signal while our
    // handler runs, so the nested fault kills the process before our handler can name it.
    GTEST_SKIP() << "a nested fault is not delivered under the thread sanitizer";
#endif
    const uint8_t* id = bar4 + map::SYSTEM_ID;
    EXPECT_DEATH(AddressDevice([id] { (void)*reinterpret_cast<const volatile uint32_t*>(id); }),
                 "register access from inside a board model \\(the trap handler is busy\\) at "
                 "0x[0-9a-f]+ \\(board 0 BAR 4 offset 0x20a8\\)");
}

TEST_F(SimTrapSafety, TrappedAccessesKeepErrno) {
    errno = EILSEQ;
    EXPECT_EQ(Read(map::SYSTEM_ID), Board().SystemId());
    Write(map::CONTROL_PIO, 0);
    EXPECT_EQ(errno, EILSEQ);
}

void OtherHandler(int) {}

TEST_F(SimTrapSafety, OpenRefusedWhenAnotherHandlerTookOurPlace) {
    ASSERT_EQ(PciDeviceClose(handle), STATUS_SUCCESS);
    struct sigaction other {
    }, ours{};
    other.sa_handler = OtherHandler;
    sigemptyset(&other.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &other, &ours), 0);

    DeviceInfo info{};
    info.slot = {1, 0, 0};
    ASSERT_EQ(PciGetDeviceInfo(&info), STATUS_SUCCESS);
    DeviceHandle reopened = nullptr;
    testing::internal::CaptureStderr();
    const Status status = PciDeviceOpen(&reopened, &info, nullptr);
    const std::string message = testing::internal::GetCapturedStderr();
    sigaction(SIGSEGV, &ours, nullptr);

    EXPECT_EQ(status, STATUS_DEVICE_ERROR);
    EXPECT_EQ(reopened, nullptr);
    EXPECT_FALSE(Board().IsOpen());
    EXPECT_THAT(message, testing::HasSubstr("the register trap handler is no longer the SIGSEGV "
                                            "handler"));
    // With ours back in place the board opens again.
    ASSERT_EQ(PciDeviceOpen(&reopened, &info, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Read(map::SYSTEM_ID), Board().SystemId());
    EXPECT_EQ(PciDeviceClose(reopened), STATUS_SUCCESS);
}

}  // namespace
