#include "sim/cores/I2C.h"

#include "board/I2CRegisters.h"

namespace sim {

namespace {

using namespace kaldo::i2c;

// Bits of the core that the driver does not name.
constexpr uint32_t ISR_ARBLOST_DET = 1u << 3;  // arbitration lost; write 1 to clear
constexpr uint32_t ISR_RX_OVER = 1u << 4;      // receive FIFO overrun; write 1 to clear
constexpr uint32_t ISER_ALL = 0x1F;            // one enable per ISR bit
constexpr uint32_t CTRL_ALL =
    CTRL_EN | CTRL_BUS_SPEED | CTRL_TFR_CMD_FIFO_THD | CTRL_RX_DATA_FIFO_THD;
constexpr uint32_t ISR_FLAGS = ISR_NACK_DET | ISR_ARBLOST_DET | ISR_RX_OVER;
constexpr uint32_t TIMING_RESET = 1;  // SCL and SDA timing registers after reset

constexpr RegisterSpec REGISTERS[] = {
    {TFR_CMD, 0, 0},  // write-only: commands go to the (not yet modelled) command FIFO
    {RX_DATA, 0, 0},
    {CTRL, 0, CTRL_ALL},
    {ISER, 0, ISER_ALL},
    {ISR, 0, 0, ISR_FLAGS},
    {STATUS, 0, 0},
    {TFR_CMD_FIFO_LVL, 0, 0},
    {RX_DATA_FIFO_LVL, 0, 0},
    {SCL_LOW, TIMING_RESET, TIMING_MASK},
    {SCL_HIGH, TIMING_RESET, TIMING_MASK},
    {SDA_HOLD, TIMING_RESET, TIMING_MASK},
};

}  // namespace

I2C::I2C(uint32_t bar, uint64_t base) : RegisterFile(bar, base, WINDOW, REGISTERS) {}

}  // namespace sim
