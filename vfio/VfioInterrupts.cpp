// The interrupt of a VfioDevice: MSI where the board offers it, else the legacy INTx line.
#include <linux/vfio.h>

#include <cerrno>
#include <cstring>

#include "vfio/Guidance.h"
#include "vfio/VfioDevice.h"

namespace vfio {

using namespace platform;

Outcome VfioDevice::EnableInterrupts(InterruptDispatcher dispatcher, void* context) {
    std::lock_guard lock(interruptMutex_);
    if (dispatcher == nullptr || device_ < 0) return Failure(STATUS_INVALID_PARAMETER, "");
    if (interrupt_) return Failure(STATUS_RESOURCE_BUSY, "");
    Outcome outcome = ChooseInterrupt();
    if (!outcome.Ok()) return outcome;
    // VFIO masks a level interrupt when it signals it; the line is unmasked once the handler
    // has cleared the board's interrupt source.
    InterruptThread::Rearm rearm;
    if (interruptIndex_ == VFIO_PCI_INTX_IRQ_INDEX) {
        rearm = [this] { SetIrqs(VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_UNMASK, 1, -1); };
    }
    auto thread = InterruptThread::Create(dispatcher, context, std::move(rearm));
    if (!thread) return Failure(STATUS_INSUFFICIENT_RESOURCES, "No eventfd for the interrupt.");
    outcome = SetTrigger(thread->EventFd());
    if (!outcome.Ok()) return outcome;
    if (!thread->Start()) {
        SetTrigger(-1);
        return Failure(STATUS_INSUFFICIENT_RESOURCES, "No thread for the interrupt.");
    }
    interrupt_ = std::move(thread);
    return Success();
}

// The thread is taken out under the lock and stopped outside it: a dispatch in progress may
// still ask whether interrupts are enabled. From the dispatcher itself the thread leaves once
// the dispatcher returns.
Outcome VfioDevice::DisableInterrupts() {
    std::unique_ptr<InterruptThread> thread;
    Outcome outcome;
    {
        std::lock_guard lock(interruptMutex_);
        if (!interrupt_) return Failure(STATUS_INVALID_PARAMETER, "");
        outcome = SetTrigger(-1);
        thread = std::move(interrupt_);
    }
    thread->Stop();
    return outcome;
}

Outcome VfioDevice::RaiseInterrupt() {
    std::lock_guard lock(interruptMutex_);
    if (!interrupt_) return Failure(STATUS_INVALID_PARAMETER, "");
    return SetIrqs(VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_TRIGGER, 1, -1);
}

bool VfioDevice::InterruptsEnabled() const {
    std::lock_guard lock(interruptMutex_);
    return interrupt_ != nullptr;
}

void VfioDevice::StopInterrupts() {
    if (InterruptsEnabled()) DisableInterrupts();
}

// MSI when the board has a vector for it, else INTx.
Outcome VfioDevice::ChooseInterrupt() {
    for (uint32_t index : {VFIO_PCI_MSI_IRQ_INDEX, VFIO_PCI_INTX_IRQ_INDEX}) {
        vfio_irq_info info{};
        info.argsz = sizeof info;
        info.index = index;
        if (kernel_.Ioctl(device_, VFIO_DEVICE_GET_IRQ_INFO, &info) < 0) continue;
        if (info.count > 0 && (info.flags & VFIO_IRQ_INFO_EVENTFD) != 0) {
            interruptIndex_ = index;
            return Success();
        }
    }
    return Failure(STATUS_NOT_SUPPORTED, "VFIO offers no interrupt of the board " +
                                             address_.ToString() + " (neither MSI nor INTx).");
}

// Signals the interrupt on the eventfd; -1 turns the interrupt off.
Outcome VfioDevice::SetTrigger(int eventFd) {
    if (eventFd < 0) return SetIrqs(VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_TRIGGER, 0, -1);
    return SetIrqs(VFIO_IRQ_SET_DATA_EVENTFD | VFIO_IRQ_SET_ACTION_TRIGGER, 1, eventFd);
}

Outcome VfioDevice::SetIrqs(uint32_t flags, uint32_t count, int eventFd) {
    // The set's data: one eventfd, for DATA_EVENTFD only.
    alignas(vfio_irq_set) uint8_t request[sizeof(vfio_irq_set) + sizeof(int32_t)] = {};
    auto* set = reinterpret_cast<vfio_irq_set*>(request);
    const bool withFd = (flags & VFIO_IRQ_SET_DATA_EVENTFD) != 0;
    set->argsz = withFd ? sizeof request : sizeof(vfio_irq_set);
    set->flags = flags;
    set->index = interruptIndex_;
    set->start = 0;
    set->count = count;
    const int32_t fd = eventFd;
    if (withFd) std::memcpy(set->data, &fd, sizeof fd);
    const int result = kernel_.Ioctl(device_, VFIO_DEVICE_SET_IRQS, set);
    if (result < 0) {
        return Failure(STATUS_DEVICE_ERROR,
                       CallFailedText("VFIO_DEVICE_SET_IRQS", address_.ToString(), -result));
    }
    return Success();
}

}  // namespace vfio
