#pragma once

#include <functional>
#include <string>
#include <vector>

#include "../common/Failure.h"
#include "../module/ModuleFixture.h"
#include "module/BoardMap.h"

// A module on a fresh board, with helpers to read what the driver did from the access log.
class BringupTest : public ModuleTest {
protected:
    sim::Board& Board() { return bus.GetBoard(0); }

    // Values written to one BAR 4 register, in order.
    std::vector<uint32_t> WritesTo(uint64_t offset) const {
        std::vector<uint32_t> values;
        for (const auto& a : bus.Accesses()) {
            if (a.bar == kaldo::board::BAR && a.offset == offset && a.write)
                values.push_back(a.value);
        }
        return values;
    }
    // Index in the access log of the first access matching `match`; -1 if none.
    long FirstAccess(const std::function<bool(const sim::Access&)>& match) const {
        const auto accesses = bus.Accesses();
        for (size_t i = 0; i < accesses.size(); ++i) {
            if (match(accesses[i])) return static_cast<long>(i);
        }
        return -1;
    }
    size_t ReadsOf(uint64_t offset) const {
        size_t reads = 0;
        for (const auto& a : bus.Accesses()) reads += !a.write && a.offset == offset;
        return reads;
    }
    void BringUp(int lastStep) {
        for (int step = 1; step <= lastStep; ++step) module->Initialize(step);
    }
};
