#pragma once

#include <cstdint>

// Register map of the EPCQ controller, shared by the driver and its device model. The controller
// fronts the main FPGA's serial configuration flash: a small control window of registers, and a
// memory window that maps the whole flash as 32-bit words.
namespace kaldo::epcq {

constexpr uint64_t CONTROL_WINDOW = 0x20;  // bytes of the control window

constexpr uint32_t STATUS = 0x00;
constexpr uint32_t STATUS_BUSY = 1u << 0;  //   the flash runs an erase or a status write
constexpr uint32_t OPERATION = 0x0C;       // every write issues the operation it holds
constexpr uint32_t OPERATION_CODE = 0x7;   //   bits 2..0: what the flash is told to do
constexpr uint32_t OPERATION_ARGUMENT_SHIFT = 8;
constexpr uint32_t OPERATION_ARGUMENT = 0xFFFFu << OPERATION_ARGUMENT_SHIFT;  //   bits 23..8

// Operation codes.
constexpr uint32_t OP_ERASE_SECTOR = 2;      // erase the sector numbered by the argument
constexpr uint32_t OP_WRITE_PROTECTION = 3;  // write the argument as the protection setting
constexpr uint32_t OP_WRITE_ENABLE = 4;      // arm the flash for one erase, status write or word

// Protection setting, as the flash's status register holds it: a block of sectors counted from
// the top of the flash (or from the bottom with PROTECT_BOTTOM) is write-protected. A level n of
// 1 or more protects 2^(n-1) sectors, 0 none.
constexpr uint32_t PROTECT_LEVEL = 0xF;       // bits 3..0
constexpr uint32_t PROTECT_BOTTOM = 1u << 4;  // count from sector 0 up
constexpr uint32_t PROTECT_MASK = PROTECT_LEVEL | PROTECT_BOTTOM;
// The lower 256 sectors (the factory image) protected, the application area writable.
constexpr uint32_t PROTECT_FACTORY_IMAGE = PROTECT_BOTTOM | 9;  // 0x19
// Every sector protected.
constexpr uint32_t PROTECT_ALL = 0xF;  // 0x0F

// The flash behind the memory window.
constexpr uint64_t FLASH_BYTES = 0x2000000;  // 32 MiB
constexpr uint64_t SECTOR_BYTES = 0x10000;   // 64 KiB erase sectors
constexpr uint32_t SECTORS = FLASH_BYTES / SECTOR_BYTES;

}  // namespace kaldo::epcq
