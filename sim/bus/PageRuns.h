#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "sim/bus/SimBus.h"

namespace sim {

// Cuts `pages` pages of host memory into physically contiguous runs, as the host's memory
// happens to be laid out: one run, every page its own, or runs of random length (short ones and
// ones longer than the DMA engine's 255-page pieces).
std::vector<uint64_t> CutIntoRuns(uint64_t pages, Fragmentation mode, std::mt19937& random);

}  // namespace sim
