// Inputs a fuzzed host found that the driver handled badly: each is refused with one of the
// driver's own exceptions before anything reaches the board.

#include <gtest/gtest.h>

#include "../common/Failure.h"
#include "BoardMemory.h"
#include "II2CMaster.h"
#include "ModuleFixture.h"
#include "OstrelExceptions.h"

namespace {

using kaldo::I2CException;
using kaldo::ValidationException;

constexpr uint8_t SEQUENCER_ADDRESS = 0x11;  // the power sequencer answers here

TEST_F(ModuleTest, NullI2CBuffersWithASizeAreRefusedBeforeTheBus) {
    auto& master = dynamic_cast<II2CMaster&>(*module);
    uint8_t bytes[2] = {};
    bus.ClearAccesses();
    EXPECT_EQ(Failure<I2CException>([&] { master.Write(SEQUENCER_ADDRESS, nullptr, 3); }),
              "Null write data buffer");
    EXPECT_EQ(Failure<I2CException>([&] { master.Read(SEQUENCER_ADDRESS, nullptr, 2); }),
              "Null read data buffer");
    EXPECT_EQ(
        Failure<I2CException>([&] { master.WriteRead(SEQUENCER_ADDRESS, nullptr, 1, bytes, 2); }),
        "Null write data buffer");
    EXPECT_EQ(
        Failure<I2CException>([&] { master.WriteRead(SEQUENCER_ADDRESS, bytes, 1, nullptr, 2); }),
        "Null read data buffer");
    EXPECT_TRUE(bus.Accesses().empty());
    // A null buffer of no bytes is an empty buffer, refused as such by the I2C master.
    EXPECT_THROW(master.Read(SEQUENCER_ADDRESS, nullptr, 0), I2CException);
}

TEST_F(ModuleTest, RxDelayBeyondAnyMicrosecondCountIsRefused) {
    BoardMemory memory{bus.GetBoard(0)};
    for (uint32_t chip = 0; chip < 4; ++chip) memory.SetTx(chip, kaldo::tx::RX_TIMING_WORDS, 0);
    EXPECT_EQ(Failure<ValidationException>([&] { module->SetRxDelay(3.4e38f, 0); }),
              "RX delay beyond any microsecond count: 3.4e+38");
    for (uint32_t chip = 0; chip < 4; ++chip) {
        EXPECT_EQ(memory.Tx(chip, kaldo::tx::RX_TIMING_WORDS), 0u);
    }
    // Up to the range of single precision a delay still wraps in its fields.
    EXPECT_NO_THROW(module->SetRxDelay(1e20f, 0));
}

}  // namespace
