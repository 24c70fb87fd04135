/*
 * Splits a page count into run lengths that add up to it, drawing random ones from the caller's
 * generator.
 */
#include "sim/bus/PageRuns.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint64_t SHORT_RUN_PAGES = 4;
constexpr uint64_t LONG_RUN_PAGES = 320;  // longer than the 255 pages of one DMA piece

uint64_t RandomRun(std::mt19937& random) {
    const bool shortRun = random() % 2 == 0;
    return 1 + random() % (shortRun ? SHORT_RUN_PAGES : LONG_RUN_PAGES);
}

}  // namespace

std::vector<uint64_t> CutIntoRuns(uint64_t pages, Fragmentation mode, std::mt19937& random) {
    // Zero pages give one run of 0 here, but an empty list in the other modes.
    if (mode == Fragmentation::OneRun) return {pages};
    std::vector<uint64_t> runs;
    for (uint64_t left = pages; left > 0;) {
        // The cap keeps the sum exact: with 3 pages left, a draw of 200 becomes 3.
        const uint64_t run =
            mode == Fragmentation::EveryPage ? 1 : std::min(left, RandomRun(random));
        runs.push_back(run);
        left -= run;
    }
    return runs;
}

}  // namespace sim
