/*
 * Holds one output byte that the bus writes through a register pointer, and logs its changes in a
 * ring. The pointer stays put between transfers and does not advance, so further data bytes go to
 * the same register.
 */
#include "sim/board/i2c/IOExpander.h"

namespace sim {

namespace {

constexpr uint8_t INPUT_PORT = 0x00;
constexpr uint8_t OUTPUT_PORT = 0x01;

}  // namespace

bool IOExpander::Start(bool read) {
    std::lock_guard lock(mutex_);
    pointerExpected_ = !read;
    return true;
}

bool IOExpander::Write(uint8_t byte) {
    std::lock_guard lock(mutex_);
    if (pointerExpected_) {
        pointer_ = byte;
        pointerExpected_ = false;
        return true;
    }
    // Writing the level already present adds no entry.
    if (pointer_ == OUTPUT_PORT && byte != outputs_) {
        outputs_ = byte;
        changes_[changed_++ % CHANGES] = {byte, Clock::now()};
    }
    return true;
}

uint8_t IOExpander::Read() {
    std::lock_guard lock(mutex_);
    return pointer_ == INPUT_PORT || pointer_ == OUTPUT_PORT ? outputs_ : 0;
}

void IOExpander::Stop() {}

uint8_t IOExpander::Outputs() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

std::vector<IOExpander::Change> IOExpander::Changes() const {
    std::lock_guard lock(mutex_);
    std::vector<Change> changes;
    // After 70 changes the ring holds numbers 6 to 69, so reading starts at index 6 and wraps
    // round.
    const uint64_t first = changed_ > CHANGES ? changed_ - CHANGES : 0;
    for (uint64_t i = first; i < changed_; ++i) changes.push_back(changes_[i % CHANGES]);
    return changes;
}

}  // namespace sim
