/*
 * Flattens the page runs of a platform lock into pieces the DMA engine can take.
 */
#include "pcie/DmaPageList.h"

#include <algorithm>

namespace kaldo {

std::vector<DmaPage> BuildPageList(const platform::Dma& dma) {
    std::vector<DmaPage> pages;
    const uint32_t entries = std::min(dma.pageCount, platform::DMA_PAGES);
    for (uint32_t i = 0; i < entries && dma.pages[i].length != 0; ++i) {
        uint64_t bus = dma.pages[i].busAddress;
        uint64_t left = dma.pages[i].length;
        while (left > 0) {
            // A run of 0x100000 bytes gives a piece of 0xFF000 and then one of 0x1000.
            const uint64_t piece = std::min(left, MAX_DMA_PAGE_LENGTH);
            pages.push_back({bus, piece});
            bus += piece;
            left -= piece;
        }
    }
    return pages;
}

}  // namespace kaldo
