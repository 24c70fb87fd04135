#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

// Registers of the JESD204B receiver cores and the transceiver reconfiguration windows, shared
// by the bring-up components and their device models.
namespace kaldo::jesd {

constexpr uint32_t LANE_CONTROL[] = {0x04, 0x08, 0x0C, 0x10};  // bit 0 of each: lane setup
constexpr uint32_t LANE_BIT = 1u << 0;
constexpr uint32_t RX_ERR0 = 0x60;
constexpr uint32_t RX_ERR1 = 0x64;

struct ErrorFlag {
    uint32_t reg;
    uint32_t bit;
    const char* name;
    bool linkError;  // false for flags that do not make the link unusable
};

// The receiver's error flags, in reading order.
constexpr ErrorFlag ERROR_FLAGS[] = {
    {RX_ERR0, 1, "CSR_SYSREF_LFMC_ERR", true},
    {RX_ERR0, 2, "CSR_DLL_DATA_READY_ERR", true},
    {RX_ERR0, 3, "CSR_FRAME_DATA_READY_ERR", true},
    {RX_ERR0, 4, "CSR_LANE_DESKEW_ERR", true},
    {RX_ERR0, 5, "CSR_RX_LOCKED_TO_DATA_ERR", true},
    {RX_ERR0, 6, "CSR_PCFIFO_FULL_ERR", true},
    {RX_ERR0, 7, "CSR_PCFIFO_EMPTY_ERR", true},
    {RX_ERR0, 8, "CSR_RE4", true},
    {RX_ERR1, 0, "CSR_CG_SYNC_ERR", true},
    {RX_ERR1, 1, "CSR_FRAME_ALIGNMENT_ERR", true},
    {RX_ERR1, 2, "CSR_LANE_ALIGNMENT_ERR", true},
    {RX_ERR1, 3, "CSR_UNEXPECTED_KCHAR", false},
    {RX_ERR1, 4, "CSR_NOT_IN_TABLE_ERR", false},
    {RX_ERR1, 5, "CSR_DISPARITY_ERR", false},
    {RX_ERR1, 6, "CSR_ILAS_ERR", true},
    {RX_ERR1, 7, "DLLERRS_RS", true},
    {RX_ERR1, 8, "CSR_ECC_CORRECTED_ERR", true},
    {RX_ERR1, 9, "CSR_ECC_FATAL_ERR", true},
};
constexpr size_t ERROR_FLAG_COUNT = std::size(ERROR_FLAGS);

}  // namespace kaldo::jesd

namespace kaldo::xcvr {

constexpr uint32_t CHANNELS = 4;
constexpr uint64_t CHANNEL_WINDOW = 0x1000;  // bytes per transceiver channel
constexpr uint32_t ARBITRATION = 0x000;
constexpr uint32_t ARBITRATION_OWNER = 0x3;           //   bits 1..0
constexpr uint32_t ARBITRATION_REQUEST_USER = 0x2;    //   the host requests the channel
constexpr uint32_t ARBITRATION_TO_CALIBRATION = 0x1;  // the calibration engine takes it
constexpr uint32_t CALIBRATION_ENABLES = 0x400;
constexpr uint32_t CAL_BIT0 = 1u << 0;
constexpr uint32_t CAL_RX_ENABLE = 1u << 1;
constexpr uint32_t CAL_BIT5 = 1u << 5;
constexpr uint32_t CAL_BIT6 = 1u << 6;
constexpr uint32_t BUSY = 0xA04;
constexpr uint32_t BUSY_CALIBRATION = 1u << 1;
constexpr uint32_t BUSY_ACCESS = 1u << 2;

}  // namespace kaldo::xcvr
