#pragma once

#include <array>
#include <cstddef>

namespace sim {

// A hardware FIFO of fixed depth, oldest entry first. Storage is inline, so pushing and popping
// from the fault handler never allocates. A core built with shallower FIFOs than the storage
// holds gives its depth. Pushing into a full FIFO or popping an empty one is the caller's to
// prevent.
template <class T, size_t DEPTH>
class Fifo {
public:
    explicit Fifo(size_t depth = DEPTH) : depth_(depth < DEPTH ? depth : DEPTH) {}

    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    bool Full() const { return size_ == depth_; }

    void Push(const T& entry) { entries_[(head_ + size_++) % DEPTH] = entry; }
    void Pop() {
        head_ = (head_ + 1) % DEPTH;
        --size_;
    }
    void Clear() { size_ = 0; }
    // The `i`-th oldest entry.
    T& operator[](size_t i) { return entries_[(head_ + i) % DEPTH]; }
    const T& operator[](size_t i) const { return entries_[(head_ + i) % DEPTH]; }
    T& Front() { return (*this)[0]; }
    const T& Front() const { return (*this)[0]; }

private:
    std::array<T, DEPTH> entries_{};
    size_t depth_;
    size_t head_ = 0;
    size_t size_ = 0;
};

}  // namespace sim
