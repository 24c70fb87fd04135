#pragma once

#include <cstdint>

namespace sim {

// Pages of host memory: the unit of BAR protection and of DMA page lists.
constexpr uint64_t PAGE_SIZE = 4096;

}  // namespace sim
