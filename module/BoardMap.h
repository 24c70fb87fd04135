#pragma once

#include <cstdint>

// Where the FPGA design places each core: BAR numbers and byte offsets of the register windows.
// Shared by the module, which builds its components on them, and by the simulated board.
namespace kaldo::board {

constexpr uint32_t VENDOR_ID = 0x1172;
constexpr uint32_t DEVICE_ID = 0xE005;

constexpr uint32_t DMA_BAR = 0;  // PCIe DMA engine
constexpr uint32_t BAR = 4;      // every other core

constexpr uint64_t CONTROL_PIO = 0x2000;
constexpr uint64_t STATUS_PIO = 0x2020;
constexpr uint64_t AFE1_SPI = 0x2040;
constexpr uint64_t RESET_PIO = 0x2060;
constexpr uint64_t LMK_SPI = 0x2080;
constexpr uint64_t TEMPERATURE_SENSOR = 0x20A0;
constexpr uint64_t SYSTEM_ID = 0x20A8;
constexpr uint64_t I2C = 0x20C0;
constexpr uint64_t POWERDOWN_WATCHDOG = 0x2100;
constexpr uint64_t SW_TRIGGER_PIO = 0x2140;
constexpr uint64_t AFE0_SPI = 0x2160;
constexpr uint64_t RX_DMA_DISPATCHER = 0x2180;
constexpr uint64_t TGC_CONTROL = 0x21E0;
constexpr uint64_t EPCQ_CSR = 0x2200;
constexpr uint64_t RX_START = 0x2250;
constexpr uint64_t TX_FPGA_UPDATE_0 = 0x2260;
constexpr uint64_t TX_FPGA_UPDATE_3 = 0x2280;
constexpr uint64_t TX_FPGA_UPDATE_2 = 0x22A0;
constexpr uint64_t TX_FPGA_UPDATE_1 = 0x22C0;
constexpr uint64_t RX_DECIMATION = 0x22E0;
constexpr uint64_t JESD_0 = 0x2400;
constexpr uint64_t JESD_1 = 0x2800;
constexpr uint64_t TGC_SAMPLES = 0x3800;
constexpr uint64_t XCVR_RECONFIG_0 = 0x8000;
constexpr uint64_t XCVR_RECONFIG_1 = 0xC000;
constexpr uint64_t IRQ_SOURCE = 0x10000;
constexpr uint64_t TX_MANAGEMENT = 0x20000;
constexpr uint64_t TX_FPGA_REGISTERS = 0x200000;
constexpr uint64_t SEQUENCER = 0x400000;
constexpr uint64_t EPCQ_MEMORY = 0x2000000;
constexpr uint64_t PCIE_DMA = 0x0;  // on DMA_BAR

// Status PIO input bits.
constexpr uint32_t STATUS_CORE_PLL_LOCKED = 1u << 0;
constexpr uint32_t STATUS_XCVR_GROUP0_READY = 0xFu << 1;  // bits 4..1
constexpr uint32_t STATUS_XCVR_GROUP1_READY = 0xFu << 5;  // bits 8..5
constexpr uint32_t STATUS_DDR4_CALIBRATED = 1u << 9;
constexpr uint32_t STATUS_DDR4_FAILED = 1u << 10;
constexpr uint32_t STATUS_SLOT_ID_SHIFT = 16;  // bits 18..16: slot ID, inverted
constexpr uint32_t STATUS_SLOT_ID_MASK = 0x7;

// Reset PIO bits.
constexpr uint32_t RESET_MODULE = 1u << 0;      // pulsed when the module is built
constexpr uint32_t RESET_LMK = 1u << 8;         // clock chip reset, pulsed
constexpr uint32_t RESET_RX = 1u << 9;          // receive path, pulsed at its bring-up
constexpr uint32_t RESET_CORE_PLL = 1u << 10;   // held until the core PLL may lock
constexpr uint32_t RESET_XCVR = 1u << 11;       // held until the transceivers may start
constexpr uint32_t RESET_JESD_LINK = 1u << 12;  // released after the receivers are set up
constexpr uint32_t RESET_JESD_CSR = 1u << 13;   // released before the receivers are set up
constexpr uint32_t RESET_RX_LINK = 1u << 14;    // pulsed once the links are error-free
constexpr uint32_t RESET_DDR4 = 1u << 15;       // set: DDR4 calibration runs

// Software trigger PIO bit.
constexpr uint32_t SW_TRIGGER = 1u << 0;

// Control PIO bits.
constexpr uint32_t CONTROL_LMK_SYNC = 1u << 0;  // held while the clock chip resets
constexpr uint32_t CONTROL_SYNC = 1u << 1;      // synchronisation pulse
constexpr uint32_t CONTROL_CLOCKS = 1u << 2;    // set before the clock chip is programmed
constexpr uint32_t CONTROL_AFE0_ENABLE = 1u << 4;
constexpr uint32_t CONTROL_AFE1_ENABLE = 1u << 5;
constexpr uint32_t CONTROL_TEST_PATTERN_SYNC = 1u << 6;
constexpr uint32_t CONTROL_NEXT_TX = 1u << 7;   // software next-TX strobe
constexpr uint32_t CONTROL_TX_POWER = 1u << 8;  // set at power-up, cleared by InitializeTX
constexpr uint32_t CONTROL_TX_RESET = 1u << 9;  // cleared at power-up, set by InitializeTX
constexpr uint32_t CONTROL_TX_HOLD = 1u << 10;  // set at power-up, cleared by InitializeTX
constexpr uint32_t CONTROL_TX_FIRMWARE_UPDATE = 1u << 11;  // held while the TX FPGAs are programmed
constexpr uint32_t CONTROL_TEST_PATTERNS = 1u << 12;

}  // namespace kaldo::board
