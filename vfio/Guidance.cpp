/*
 * Builds the messages for VFIO set-up failures, each with the commands or settings that cure it,
 * plus a plain one for other failed calls. The functions only format their arguments: they look
 * nothing up on the machine and keep no state, so the caller has to find the cause and pass in the
 * facts. Paths and shell commands are part of the text, and a change to one must leave it fit to
 * paste into a root shell.
 */
#include "vfio/Guidance.h"

#include <fmt/format.h>

#include <cstring>

namespace vfio {

namespace {

// A dedicated group may use VFIO, nobody else: the group nodes belong to the kernel's "vfio"
// subsystem, the container node to "misc".
constexpr const char* GROUP_RULE = R"(SUBSYSTEM=="vfio", GROUP="vfio", MODE="0660")";
// The "misc" subsystem holds many unrelated devices, so the KERNEL match is needed to keep the new
// group and mode off their nodes.
constexpr const char* CONTAINER_RULE =
    R"(SUBSYSTEM=="misc", KERNEL=="vfio", GROUP="vfio", MODE="0660")";
constexpr const char* CONTAINER_NODE = "/dev/vfio/vfio";

}  // namespace

std::string NoIommuText() {
    return "No IOMMU: the kernel lists no IOMMU groups in /sys/kernel/iommu_groups, so VFIO "
           "cannot hand a device to a program. Turn on VT-d (Intel) or the IOMMU (AMD) in the "
           "firmware setup, add intel_iommu=on to the kernel command line on an Intel machine, "
           "and reboot.";
}

std::string NoVfioText() {
    return "No VFIO: /dev/vfio/vfio is missing, the kernel's VFIO driver is not loaded. Load it "
           "as root: modprobe vfio-pci (at every boot: echo vfio-pci > "
           "/etc/modules-load.d/vfio-pci.conf).";
}

std::string NoType1Text() {
    return "No VFIO: the kernel's VFIO offers no type-1 IOMMU. Load it as root: modprobe "
           "vfio_iommu_type1.";
}

std::string NotBoundText(const PciAddress& board, const std::string& driver) {
    const std::string name = board.ToString();
    const std::string device = "/sys/bus/pci/devices/" + name;
    const std::string bound =
        driver.empty() ? "to no driver" : fmt::format("to the driver {}", driver);
    // A device that already has a driver is not probed again, so it must be unbound before the
    // write to drivers_probe. With no driver there is no driver/unbind path, and the step drops
    // out; its trailing "; " keeps the command chain whole either way.
    const std::string unbind =
        driver.empty() ? "" : fmt::format("echo {} > {}/driver/unbind; ", name, device);
    return fmt::format(
        "The board {0} is bound {1}, not to vfio-pci. Bind it as root: modprobe vfio-pci; echo "
        "vfio-pci > {2}/driver_override; {3}echo {0} > /sys/bus/pci/drivers_probe",
        name, bound, device, unbind);
}

std::string NoPermissionText(const std::string& node, const PciAddress& board) {
    // The comparison is exact, so any other spelling of the container path would get the group
    // rule. The rules contain double quotes only, which lets the command wrap them in single
    // quotes.
    const char* rule = node == CONTAINER_NODE ? CONTAINER_RULE : GROUP_RULE;
    return fmt::format(
        "No permission to open {0} (VFIO, for the board {1}). Give a dedicated group access, as "
        "root: groupadd --system vfio; usermod -aG vfio USER; echo '{2}' > "
        "/etc/udev/rules.d/60-ostrel-vfio.rules; udevadm control --reload-rules; udevadm trigger; "
        "then log in again as USER.",
        node, board.ToString(), rule);
}

std::string GroupBusyText(const std::string& node, const PciAddress& board) {
    return fmt::format(
        "The VFIO group {0} of the board {1} is open in another program (fuser -v {0} names "
        "it); end that program first.",
        node, board.ToString());
}

std::string GroupNotViableText(unsigned group, const PciAddress& board,
                               const std::vector<GroupMember>& blocking) {
    std::string members;
    for (const GroupMember& member : blocking) {
        // The separator goes before each member but the first, giving "A (driver x), B (driver
        // y)".
        members += fmt::format("{}{} (driver {})", members.empty() ? "" : ", ",
                               member.address.ToString(), member.driver);
    }
    // Keeps the sentence complete when the caller could not name a blocking device.
    if (members.empty()) members = "a device of the group";
    return fmt::format(
        "The IOMMU group {0} of the board {1} is not viable: every device in it must be bound "
        "to vfio-pci or to no driver, and {2} is not. Bind those to vfio-pci as well, or move "
        "the board to a slot with an IOMMU group of its own (/sys/kernel/iommu_groups/{0}/devices "
        "lists the group).",
        group, board.ToString(), members);
}

// `bytes` is the size of the one buffer refused. Memory locked earlier counts against the same
// limit, so the figure shown can be smaller than `limit`. The '@vfio' line refers to the group
// that NoPermissionText tells the user to create.
std::string LockedMemoryText(uint64_t bytes, uint64_t limit) {
    return fmt::format(
        "Locking {} bytes for DMA exceeds this process's locked-memory limit of {} bytes "
        "(RLIMIT_MEMLOCK: the IOMMU pins every DMA buffer). Raise it: ulimit -l unlimited in the "
        "shell that starts the program, or a line '@vfio - memlock unlimited' in "
        "/etc/security/limits.d/ostrel-vfio.conf, then log in again.",
        bytes, limit);
}

// `error` is a positive errno value, so callers holding a negative result negate it first: -22 is
// passed as 22 and reads "Invalid argument".
std::string CallFailedText(const std::string& call, const std::string& node, int error) {
    return fmt::format("{} on {} failed: {}", call, node, std::strerror(error));
}

}  // namespace vfio
