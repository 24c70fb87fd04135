#pragma once

#include <array>
#include <cstdint>

#include "PlenkExceptions.h"
#include "backplane/I2C.h"
#include "backplane/OnChipFlash.h"

// The light backplane: its FPGA's Avalon map and what its driver does differently from the full
// backplane's.
namespace plenkit {

constexpr uint32_t VERSION_REGISTER = 0x40;  // firmware version word
constexpr uint32_t CONTROL_BASE = 0x80;      // control block, six words

struct Board {
    using I2CException = plenkit::I2CException;
    using OnChipFlashException = plenkit::OnChipFlashException;
    using OnChipFlashCsrException = plenkit::OnChipFlashCsrException;

    // Backplane I2C master: no lock; messages of its transactions.
    static constexpr bool LOCK_READ = false;
    static constexpr bool HAS_WRITE_READ = true;
    static constexpr const char* WRITE_NO_COMMAND_ROOM = "Not enought space in write FIFO";
    static constexpr const char* WRITE_EMPTY = "Empty write data buffer";
    static constexpr const char* WRITE_NACK =
        "[Plenkit] NACK after address phase - slave device not present or not responding";
    static constexpr const char* WRITE_TIMEOUT = "[Plenkit] Write timeout";
    static constexpr const char* READ_NO_COMMAND_ROOM = "Not enough space in write FIFO";
    static constexpr const char* READ_NO_RX_ROOM = "Not enough space in read FIFO";
    static constexpr const char* READ_EMPTY = "Requested 0 byte read";
    static constexpr const char* READ_NACK = WRITE_NACK;
    static constexpr const char* READ_TIMEOUT = "[Plenkit] Read timeout";

    // On-chip flash: 140 pages of 4 KiB in five sectors; the image goes into sector 5.
    static constexpr uint32_t FLASH_DATA_BASE = 0x100000;
    static constexpr uint32_t FLASH_CSR_BASE = 0x50;
    static constexpr uint32_t FLASH_BYTES = 0x8C000;
    static constexpr uint32_t PAGE_BYTES = 4096;
    static constexpr std::array<backplane::Sector, 5> SECTORS{{
        {4, 0x0},
        {4, 0x4000},
        {38, 0x8000},
        {28, 0x2E000},
        {66, 0x4A000},
    }};
    static constexpr unsigned TARGET_FIRST_SECTOR = 5;
    static constexpr unsigned TARGET_LAST_SECTOR = 5;
    static constexpr uint32_t TARGET_BYTES = 66 * PAGE_BYTES;
};

template <typename T>
using I2C = backplane::I2C<T, Board>;
template <typename T>
using OnChipFlash = backplane::OnChipFlash<T, Board>;

}  // namespace plenkit
