#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vfio/PciAddress.h"

namespace vfio {

// The texts of failures that the machine's set-up causes, each saying what to do. They name the
// machine's own paths and commands, to be run as root.

struct GroupMember {
    PciAddress address;
    std::string driver;  // empty: no driver
};

std::string NoIommuText();
std::string NoVfioText();
std::string NoType1Text();
std::string NotBoundText(const PciAddress& board, const std::string& driver);
// `node` is "/dev/vfio/vfio" or "/dev/vfio/<group>".
std::string NoPermissionText(const std::string& node, const PciAddress& board);
std::string GroupBusyText(const std::string& node, const PciAddress& board);
// `blocking`: the members of the group bound to a driver other than vfio-pci.
std::string GroupNotViableText(unsigned group, const PciAddress& board,
                               const std::vector<GroupMember>& blocking);
std::string LockedMemoryText(uint64_t bytes, uint64_t limit);
// A system call on a VFIO node that failed for no reason of the set-up: what, where and why.
std::string CallFailedText(const std::string& call, const std::string& node, int error);

}  // namespace vfio
