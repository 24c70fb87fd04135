/*
 * Computes a register window's absolute address once, so accesses just add the register's offset.
 */
#include "pcie/RegisterBlock.h"

#include "pcie/PCIDeviceBase.h"

namespace kaldo {

RegisterBlock::RegisterBlock(PCIDeviceBase* device, unsigned bar, uint64_t offset)
    : device(device), offset(offset), address(device->GetBarAddress(bar) + offset) {}

}  // namespace kaldo
