#pragma once

#include <cstdint>

// Register map of the Avalon I2C host core, shared by the I2C driver and its device model.
namespace kaldo::i2c {

constexpr uint32_t TFR_CMD = 0x00;          // one command word per byte on the bus
constexpr uint32_t TFR_CMD_STA = 1u << 9;   //   START (or repeated START) before this byte
constexpr uint32_t TFR_CMD_STO = 1u << 8;   //   STOP after this byte
constexpr uint32_t TFR_CMD_RW_D = 1u << 0;  //   direction bit of an address byte: 1 = read
constexpr uint32_t RX_DATA = 0x04;          // next received byte in bits 7..0
constexpr uint32_t CTRL = 0x08;
constexpr uint32_t CTRL_EN = 1u << 0;                  //   core enable
constexpr uint32_t CTRL_BUS_SPEED = 1u << 1;           //   1 = fast mode (400 kHz)
constexpr uint32_t CTRL_TFR_CMD_FIFO_THD = 0x3u << 2;  //   command FIFO threshold
constexpr uint32_t CTRL_RX_DATA_FIFO_THD = 0x3u << 4;  //   receive FIFO threshold
constexpr uint32_t ISER = 0x0C;  // interrupt enables (unused: the driver polls)
constexpr uint32_t ISR = 0x10;
constexpr uint32_t ISR_NACK_DET = 1u << 2;  //   NACK seen; write 1 to clear
constexpr uint32_t STATUS = 0x14;
constexpr uint32_t STATUS_CORE_STATUS = 1u << 0;  //   1 while a transfer is in progress
constexpr uint32_t TFR_CMD_FIFO_LVL = 0x18;       // commands waiting in the command FIFO
constexpr uint32_t RX_DATA_FIFO_LVL = 0x1C;       // bytes waiting in the receive FIFO
constexpr uint32_t SCL_LOW = 0x20;                // bits 15..0: SCL low time in core clocks
constexpr uint32_t SCL_HIGH = 0x24;               // bits 15..0: SCL high time in core clocks
constexpr uint32_t SDA_HOLD = 0x28;               // bits 15..0: SDA hold time in core clocks
constexpr uint32_t TIMING_MASK = 0xFFFF;

constexpr uint32_t FIFO_DEPTH = 256;  // command and receive FIFO depth of the core

}  // namespace kaldo::i2c
