/*
 * Formats text and numbers by hand into a fixed buffer, so a signal handler can report without the
 * heap or stdio locks. The appenders go through Put and return the object for chaining; nothing
 * reaches standard error until Flush.
 */
#include "sim/bus/TrapMessage.h"

#include <unistd.h>

namespace sim {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

}  // namespace

void TrapMessage::Put(char c) {
    // Characters past the 512th are dropped, so a long message loses its tail instead of
    // overrunning the buffer.
    if (length_ < sizeof buffer_) buffer_[length_++] = c;
}

TrapMessage& TrapMessage::Text(const char* text) {
    while (*text != '\0') Put(*text++);
    return *this;
}

TrapMessage& TrapMessage::Hex(uint64_t value) {
    // Starts at the top nibble and skips leading zeros, but stops at shift 0, so 0 still prints
    // one digit.
    int shift = 60;
    while (shift > 0 && ((value >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) Put(HEX_DIGITS[(value >> shift) & 0xF]);
    return *this;
}

TrapMessage& TrapMessage::Decimal(uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) Put(digits[--count]);
    return *this;
}

TrapMessage& TrapMessage::Bytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Put(' ');
        Put(HEX_DIGITS[bytes[i] >> 4]);
        Put(HEX_DIGITS[bytes[i] & 0xF]);
    }
    return *this;
}

void TrapMessage::Flush() {
    size_t written = 0;
    while (written < length_) {
        // write may take only part of the buffer, so the loop resumes behind what went out.
        const ssize_t n = write(STDERR_FILENO, buffer_ + written, length_ - written);
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

}  // namespace sim
