#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

// The words a chip received, oldest first: a ring allocated once, so that appending from the
// fault handler never allocates. When full, the oldest words give way. Not locked: the chip that
// owns it locks.
class WordLog {
public:
    explicit WordLog(size_t capacity);

    void Append(uint32_t word);
    std::vector<uint32_t> Words() const;
    void Clear();

private:
    const size_t capacity_;
    std::unique_ptr<uint32_t[]> ring_;  // left uninitialised: pages are touched only when used
    uint64_t appended_ = 0;
};

}  // namespace sim
