#include <gtest/gtest.h>

#include "ModuleFixture.h"

namespace {

constexpr uint64_t IRQ_SOURCE = 0x10000;

}  // namespace

// The module's handler reads the source, acknowledges it with a 1 and notes it at TRACE.
TEST_F(ModuleTest, InterruptIsAcknowledgedAndLogged) {
    auto& board = bus.GetBoard(0);
    bus.ClearAccesses();
    logger->Clear();
    board.RaiseInterrupt(3);
    board.RaiseInterrupt(9);
    board.WaitForInterrupts();
    EXPECT_EQ(logger->Messages(velor::TRACE),
              (std::vector<std::string>{"Interrupt: 3", "Interrupt: 9"}));
    std::vector<std::tuple<bool, uint32_t>> irq;
    for (const auto& a : bus.Accesses()) {
        if (a.offset == IRQ_SOURCE) irq.emplace_back(a.write, a.value);
    }
    const std::vector<std::tuple<bool, uint32_t>> expected = {
        {false, 3}, {true, 1}, {false, 9}, {true, 1}};
    EXPECT_EQ(irq, expected);
}

// After the module is gone, its handler is gone from the device: no interrupt reaches it.
TEST_F(ModuleTest, NoInterruptReachesADestroyedModule) {
    auto& board = bus.GetBoard(0);
    module.reset();
    logger->Clear();
    board.RaiseInterrupt(1);
    board.WaitForInterrupts();
    EXPECT_TRUE(logger->Messages(velor::TRACE).empty());
}
