#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/bus/SimBus.h"

namespace sim {

// The bus's record of trapped register accesses: a ring allocated once, so that appending from
// the fault handler never allocates. When full, the oldest entries give way.
class AccessLog {
public:
    static constexpr size_t CAPACITY = size_t{1} << 20;

    explicit AccessLog(size_t capacity = CAPACITY);

    void Append(const Access& access);
    std::vector<Access> Entries() const;
    void Clear();
    uint64_t Lost() const;  // entries overwritten since the last Clear

private:
    mutable std::mutex mutex_;
    const size_t capacity_;
    // Left uninitialised (Access has no member initialisers): the ring's pages are touched only
    // as entries arrive, so an idle bus costs no memory and no start-up time.
    std::unique_ptr<Access[]> ring_;
    uint64_t appended_ = 0;  // entries appended since the last Clear
};

}  // namespace sim
