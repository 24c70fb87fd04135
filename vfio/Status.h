#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "pcie/Platform.h"

namespace vfio {

using platform::Status;

// Statuses of this platform beyond the API's own: each names a piece of the machine's set-up
// that is missing, and its text says how to add it.
constexpr Status STATUS_NO_IOMMU = 0x20000101;             // the IOMMU is off
constexpr Status STATUS_NO_VFIO = 0x20000102;              // the kernel's VFIO is not loaded
constexpr Status STATUS_NOT_BOUND = 0x20000103;            // the board is not bound to vfio-pci
constexpr Status STATUS_NO_PERMISSION = 0x20000104;        // the VFIO node is not ours to open
constexpr Status STATUS_GROUP_NOT_VIABLE = 0x20000105;     // other devices of the group in use
constexpr Status STATUS_LOCKED_MEMORY_LIMIT = 0x20000106;  // RLIMIT_MEMLOCK too low for DMA
constexpr Status STATUS_BAR_NOT_MAPPABLE = 0x20000107;     // VFIO offers no mmap of a BAR

// What a call gave: a status, and for a failure the text that explains it.
struct Outcome {
    Status status = platform::STATUS_SUCCESS;
    std::string text;

    bool Ok() const { return status == platform::STATUS_SUCCESS; }
};

inline Outcome Success() {
    return {};
}

inline Outcome Failure(Status status, std::string text) {
    return {status, std::move(text)};
}

// The text of each status: the explanation of its latest failure, else its name. A text handed
// out stays valid for the life of the platform (texts are kept, never changed), so a caller may
// print it after another failure has replaced it.
class StatusTexts {
public:
    // Records the outcome's text for its status; returns the status.
    Status Record(const Outcome& outcome);
    const char* Text(Status status) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> kept_;
    std::map<Status, const std::string*> latest_;
};

// The fixed name of a status.
const char* StatusName(Status status);

}  // namespace vfio
