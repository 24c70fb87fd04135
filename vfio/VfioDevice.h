#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pcie/Platform.h"
#include "vfio/DmaMapper.h"
#include "vfio/InterruptThread.h"
#include "vfio/Kernel.h"
#include "vfio/PciAddress.h"
#include "vfio/PciSysfs.h"
#include "vfio/Status.h"

namespace vfio {

// One board handed to this process by vfio-pci: its IOMMU group attached to a type-1 container
// of its own (the board's IOMMU domain), the device node, the memory BARs mapped, bus mastering
// on, and, while enabled, its interrupt on an eventfd with a thread of its own.
class VfioDevice {
public:
    VfioDevice(Kernel& kernel, const PciSysfs& sysfs, PciAddress address);
    ~VfioDevice();
    VfioDevice(const VfioDevice&) = delete;
    VfioDevice& operator=(const VfioDevice&) = delete;

    const PciAddress& Address() const { return address_; }
    // The IOMMU group, once Open has found it.
    unsigned Group() const { return group_; }
    // Opens the board and maps the memory items of `info` (their userAddress). A failure leaves
    // the board as Close leaves it.
    Outcome Open(platform::DeviceInfo* info);
    // Undoes all that Open and later calls did, in reverse order, as far as they got: interrupt,
    // bus mastering, DMA mappings, BARs, device node, group, container. Calling it again does
    // nothing. From the board's own dispatcher too: its interrupt thread then ends once the
    // dispatcher returns.
    void Close();

    DmaMapper* Dma() { return dma_.get(); }

    Outcome EnableInterrupts(platform::InterruptDispatcher dispatcher, void* context);
    Outcome DisableInterrupts();
    bool InterruptsEnabled() const;
    // Signals the enabled interrupt from the kernel's side, as the board would (VFIO's
    // loopback): a check of the path from VFIO to the dispatcher with no board work.
    Outcome RaiseInterrupt();

private:
    struct Bar {
        void* address;
        size_t length;
    };

    Outcome CheckBinding();
    Outcome OpenContainer();
    Outcome OpenGroup();
    Outcome AttachGroup();
    Outcome OpenDevice();
    Outcome CheckConfigSpace();
    Outcome MapBars(platform::DeviceInfo* info);
    Outcome EnableBusMaster();
    void RestoreCommand();
    Outcome ChooseInterrupt();
    Outcome SetTrigger(int eventFd);
    Outcome SetIrqs(uint32_t flags, uint32_t count, int eventFd);
    void StopInterrupts();
    std::string GroupNode() const;

    Kernel& kernel_;
    const PciSysfs& sysfs_;
    PciAddress address_;
    unsigned group_ = 0;
    int container_ = -1;
    int iommuType_ = 0;  // VFIO_TYPE1v2_IOMMU where the kernel has it, else VFIO_TYPE1_IOMMU
    int groupFd_ = -1;
    bool attached_ = false;  // the group is in the container
    int device_ = -1;
    uint64_t configOffset_ = 0;
    bool commandChanged_ = false;
    uint16_t command_ = 0;  // the command register as found
    std::vector<Bar> bars_;
    std::unique_ptr<DmaMapper> dma_;

    mutable std::mutex interruptMutex_;
    uint32_t interruptIndex_ = 0;  // VFIO_PCI_MSI_IRQ_INDEX or VFIO_PCI_INTX_IRQ_INDEX
    std::unique_ptr<InterruptThread> interrupt_;
};

}  // namespace vfio
