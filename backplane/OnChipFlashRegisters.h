#pragma once

#include <cstddef>
#include <cstdint>

// Control and status registers of the backplane FPGA's on-chip flash controller: two words at the
// base address the board gives (register indexes below).
namespace backplane::flash {

constexpr size_t STATUS = 0;
constexpr uint32_t STATUS_BUSY = 0x3u << 0;    //   non-zero while an operation runs
constexpr uint32_t STATUS_READ_OK = 1u << 2;   //   last read successful
constexpr uint32_t STATUS_WRITE_OK = 1u << 3;  //   last write successful
constexpr uint32_t STATUS_ERASE_OK = 1u << 4;  //   last erase successful
constexpr size_t CONTROL = 1;
constexpr unsigned CONTROL_SECTOR_ERASE_SHIFT = 20;
constexpr uint32_t CONTROL_SECTOR_ERASE = 0x7u << 20;  //   sector to erase; writing one starts it
constexpr unsigned CONTROL_WP_SHIFT = 23;  //   bits 27..23: write protection, 1 = protected

constexpr size_t REGISTER_COUNT = 2;

// Write-protection bit of a sector (sectors count from 1; sector 1 is bit 23).
constexpr uint32_t ControlWriteProtect(unsigned sector) {
    return 1u << (CONTROL_WP_SHIFT + sector - 1);
}

}  // namespace backplane::flash
