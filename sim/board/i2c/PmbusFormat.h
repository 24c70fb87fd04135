#pragma once

#include <cmath>
#include <cstdint>

// How a PMBus device puts its readings into words.
namespace sim::pmbus {

// LINEAR11: a signed 11-bit mantissa in bits 10..0 and a signed 5-bit exponent in bits 15..11.
// The device takes the smallest exponent whose mantissa still fits, for the finest resolution.
inline uint16_t Linear11(float value) {
    constexpr long MANTISSA_MIN = -1024;
    constexpr long MANTISSA_MAX = 1023;
    int exponent = -16;
    long mantissa = 0;
    for (; exponent <= 15; ++exponent) {
        mantissa = std::lround(std::ldexp(static_cast<double>(value), -exponent));
        if (mantissa >= MANTISSA_MIN && mantissa <= MANTISSA_MAX) break;
    }
    if (exponent > 15) {  // beyond the format: the largest magnitude it holds
        exponent = 15;
        mantissa = value < 0 ? MANTISSA_MIN : MANTISSA_MAX;
    }
    return static_cast<uint16_t>((static_cast<unsigned>(exponent) & 0x1F) << 11 |
                                 (static_cast<unsigned>(mantissa) & 0x7FF));
}

// READ_VOUT in linear mode: an unsigned 16-bit mantissa for the exponent in bits 4..0 of
// VOUT_MODE, clamped to what 16 bits hold.
inline uint16_t VoutMantissa(float volts, uint8_t voutMode) {
    int exponent = voutMode & 0x1F;
    if (exponent & 0x10) exponent -= 32;
    const long mantissa = std::lround(std::ldexp(static_cast<double>(volts), -exponent));
    return static_cast<uint16_t>(mantissa < 0 ? 0 : mantissa > 0xFFFF ? 0xFFFF : mantissa);
}

}  // namespace sim::pmbus
