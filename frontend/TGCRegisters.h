#pragma once

#include <cstdint>

// Time-gain compensation control register and sample memory, shared by the driver and the model.
namespace kaldo::tgc {

constexpr uint32_t CONTROL = 0x00;
constexpr uint32_t CONTROL_ENABLE = 1u << 0;
constexpr uint32_t CONTROL_COUNT = 0xFFFFu << 16;  // words loaded into the sample memory
constexpr uint32_t SAMPLE_WORDS = 1024;            // 16-bit words at byte offset 2 * i

constexpr uint16_t LEADING_WORD = 0x9001;
constexpr uint16_t TRAILING_WORD = 3000;

}  // namespace kaldo::tgc
