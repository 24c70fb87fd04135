#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// A message the fault handler writes to the standard error stream before it gives up: built in a
// fixed buffer with no allocation and no stdio, written with one write call.
class TrapMessage {
public:
    TrapMessage& Text(const char* text);
    TrapMessage& Hex(uint64_t value);
    TrapMessage& Decimal(uint64_t value);
    TrapMessage& Bytes(const uint8_t* bytes, size_t count);  // " 8b 07 ..."
    void Flush();

private:
    void Put(char c);

    char buffer_[512];
    size_t length_ = 0;
};

}  // namespace sim
