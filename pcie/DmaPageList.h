#pragma once

#include <vector>

#include "pcie/PCIDeviceBase.h"
#include "pcie/Platform.h"

namespace kaldo {

// The page list of a scatter-gather lock: the lock's page array from entry 0 up to the first
// zero-length entry (at most DMA_PAGES entries), each entry cut into pieces of at most
// MAX_DMA_PAGE_LENGTH bytes, in order.
std::vector<DmaPage> BuildPageList(const platform::Dma& dma);

}  // namespace kaldo
