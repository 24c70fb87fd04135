/*
 * Keeps the explanation of the latest failure for each status and falls back to a fixed name.
 * Record and Text share the maps under one mutex, so they may be called from different threads.
 */
#include "vfio/Status.h"

namespace vfio {

using namespace platform;

Status StatusTexts::Record(const Outcome& outcome) {
    // A success, or a failure without text, leaves the earlier explanation of that status in
    // place.
    if (outcome.Ok() || outcome.text.empty()) return outcome.status;
    std::lock_guard lock(mutex_);
    // insert returns the existing entry when the text is already kept. Set elements do not move as
    // others are added, so the stored pointer stays valid.
    latest_[outcome.status] = &*kept_.insert(outcome.text).first;
    return outcome.status;
}

const char* StatusTexts::Text(Status status) const {
    std::lock_guard lock(mutex_);
    auto latest = latest_.find(status);
    return latest != latest_.end() ? latest->second->c_str() : StatusName(status);
}

const char* StatusName(Status status) {
    if (const char* name = CommonStatusName(status)) return name;
    switch (status) {
        case STATUS_NO_IOMMU:
            return "No IOMMU";
        case STATUS_NO_VFIO:
            return "No VFIO";
        case STATUS_NOT_BOUND:
            return "Device not bound to vfio-pci";
        case STATUS_NO_PERMISSION:
            return "No permission on the VFIO group";
        case STATUS_GROUP_NOT_VIABLE:
            return "IOMMU group not viable";
        case STATUS_LOCKED_MEMORY_LIMIT:
            return "Locked memory limit reached";
        case STATUS_BAR_NOT_MAPPABLE:
            return "BAR cannot be mapped";
        default:
            return "Unknown status";
    }
}

}  // namespace vfio
