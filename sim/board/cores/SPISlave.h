#pragma once

#include <chrono>
#include <cstdint>

namespace sim {

// A chip on an SPI bus, behind one slave-select line of an SPI master core. A transfer shifts one
// word in and one word out at the same time.
class SPISlave {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~SPISlave() = default;

    // The chip receives `word`, whose first bit goes out at `at`, and returns the word it shifts
    // out during the same transfer. Called under the master's lock: the chip must not allocate.
    virtual uint32_t Exchange(uint32_t word, TimePoint at) = 0;
    // The chip's select line goes inactive at `at`: the words since it went active form one
    // frame. Same rules as Exchange.
    virtual void Deselect(TimePoint /*at*/) {}
};

}  // namespace sim
