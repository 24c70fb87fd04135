#pragma once

#include <array>
#include <cstdint>

#include "PlenkExceptions.h"
#include "backplane/I2C.h"
#include "backplane/OnChipFlash.h"

// The full backplane: its FPGA's Avalon map and what its driver does differently from the light
// backplane's.
namespace plenk {

constexpr uint32_t VERSION_REGISTER = 0x9150;  // firmware version word
constexpr uint32_t CONTROL_BASE = 0x9100;      // control block, six words

struct Board {
    using I2CException = plenk::I2CException;
    using OnChipFlashException = plenk::OnChipFlashException;
    using OnChipFlashCsrException = plenk::OnChipFlashCsrException;

    // Backplane I2C master: reads hold the lock; no combined write-read.
    static constexpr bool LOCK_READ = true;
    static constexpr bool HAS_WRITE_READ = false;
    static constexpr const char* WRITE_NO_COMMAND_ROOM = "Not enought space in write FIFO";
    static constexpr const char* WRITE_EMPTY = "Empty write data buffer";
    static constexpr const char* WRITE_NACK =
        "[Plenkit] NACK after address phase - slave device not present or not responding";
    static constexpr const char* WRITE_TIMEOUT = "[Plenkit] Write timeout";
    static constexpr const char* READ_NO_COMMAND_ROOM = "Not enought space in write FIFO";
    static constexpr const char* READ_NO_RX_ROOM = "Not enought space in read FIFO";
    static constexpr const char* READ_EMPTY = "Emtpy read data buffer";
    static constexpr const char* READ_NACK =
        "NACK after address phase - slave device not present or not responding";
    static constexpr const char* READ_TIMEOUT = "Read timeout";

    // On-chip flash: 148 pages of 2 KiB in four sectors; the image goes into sectors 3 and 4.
    static constexpr uint32_t FLASH_DATA_BASE = 0x200000;
    static constexpr uint32_t FLASH_CSR_BASE = 0x8000;
    static constexpr uint32_t FLASH_BYTES = 0x4A000;
    static constexpr uint32_t PAGE_BYTES = 2048;
    static constexpr std::array<backplane::Sector, 4> SECTORS{{
        {8, 0x0},
        {41, 0x4000},
        {29, 0x18800},
        {70, 0x27000},
    }};
    static constexpr unsigned TARGET_FIRST_SECTOR = 3;
    static constexpr unsigned TARGET_LAST_SECTOR = 4;
    static constexpr uint32_t TARGET_BYTES = (29 + 70) * PAGE_BYTES;
};

template <typename T>
using I2C = backplane::I2C<T, Board>;
template <typename T>
using OnChipFlash = backplane::OnChipFlash<T, Board>;

}  // namespace plenk
