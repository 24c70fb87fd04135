// ostrel-vfio-check [BOARD]: walks the VFIO platform through every call the driver makes on
// the module board at index BOARD (default 0), printing what each step gave, and stops at the
// first failure with its status and text. Exit code 0 when every step passed, 1 otherwise.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "module/BoardMap.h"
#include "vfio/Kernel.h"
#include "vfio/VfioPlatform.h"

namespace {

using namespace platform;
using kaldo::board::BAR;
using kaldo::board::DEVICE_ID;
using kaldo::board::SYSTEM_ID;
using kaldo::board::VENDOR_ID;

constexpr uint32_t DMA_OPTIONS = DMA_TO_DEVICE | DMA_FROM_DEVICE | DMA_ALLOW_64BIT;
constexpr uint32_t CONTIGUOUS_BYTES = 1 << 20;
// 8 MiB, 8388608 bytes, which fits the uint32_t size that DmaSgBufLock takes.
constexpr size_t SCATTERED_BYTES = 8 << 20;
constexpr auto INTERRUPT_WAIT = std::chrono::seconds(1);

// Atomic because the interrupt thread increments it while the main thread polls it.
std::atomic<int> interrupts{0};

void CountInterrupt(void*) {
    ++interrupts;
}

// Counts and prints the steps. Since a failed step never returns, the code after a Step may use
// its results, such as a handle or a Dma pointer, without testing them.
class Check {
public:
    explicit Check(vfio::VfioPlatform& platform) : platform_(platform) {}

    // Prints the step; on failure its status and text, and ends the program.
    void Step(const std::string& what, Status status) {
        ++steps_;
        if (status == STATUS_SUCCESS) {
            fmt::print("ok    {}\n", what);
            return;
        }
        fmt::print("FAIL  {}: status {:#x}: {}\n", what, status, platform_.StatusToText(status));
        // exit does not unwind main, so the platform's destructor is not run; the descriptors
        // close when the process ends.
        std::exit(EXIT_FAILURE);
    }
    // A false condition is reported as STATUS_DEVICE_ERROR, although no platform call returned
    // that status.
    void Require(const std::string& what, bool passed) {
        Step(what, passed ? STATUS_SUCCESS : STATUS_DEVICE_ERROR);
    }
    int Steps() const { return steps_; }

private:
    vfio::VfioPlatform& platform_;
    int steps_ = 0;
};

// Meant for after PciDeviceOpen, which fills in the userAddress of the memory items.
void PrintItems(const DeviceInfo& info) {
    for (uint32_t i = 0; i < info.itemCount; ++i) {
        const ResourceItem& item = info.items[i];
        const char* kind = item.kind == ItemKind::Memory ? "memory"
                           : item.kind == ItemKind::Io   ? "I/O"
                                                         : "interrupt";
        fmt::print("      {} BAR {} at {:#x}, {} bytes, mapped at {:#x}\n", kind, item.bar,
                   item.physical, item.length, item.userAddress);
    }
}

// Holds both kinds of buffer locked at once, then unlocks them in reverse order. Each Dma is read
// only between its lock and its unlock.
void CheckDma(Check& check, vfio::VfioPlatform& platform, DeviceHandle handle) {
    void* contiguous = nullptr;
    Dma* lock = nullptr;
    check.Step(
        fmt::format("lock a contiguous buffer of {} bytes", CONTIGUOUS_BYTES),
        platform.DmaContigBufLock(handle, &contiguous, DMA_OPTIONS, CONTIGUOUS_BYTES, &lock));
    fmt::print("      at bus address {:#x}\n", lock->pages[0].busAddress);
    // Must outlive its lock: the board can reach this memory until DmaBufUnlock, which runs before
    // the vector is destroyed at the end of the function.
    std::vector<uint8_t> buffer(SCATTERED_BYTES);
    Dma* scattered = nullptr;
    check.Step(fmt::format("lock a scatter-gather buffer of {} bytes", SCATTERED_BYTES),
               platform.DmaSgBufLock(handle, buffer.data(), DMA_OPTIONS,
                                     static_cast<uint32_t>(buffer.size()), &scattered));
    // Prints how the buffer appears on the bus: one line for each entry of the page list, with its
    // own address and length.
    for (uint32_t i = 0; i < scattered->pageCount; ++i) {
        fmt::print("      run {} at bus address {:#x}, {} bytes\n", i,
                   scattered->pages[i].busAddress, scattered->pages[i].length);
    }
    check.Step("sync for the CPU", platform.DmaSyncCpu(scattered));
    check.Step("sync for the board", platform.DmaSyncIo(scattered));
    check.Step("unlock the scatter-gather buffer", platform.DmaBufUnlock(scattered));
    check.Step("unlock the contiguous buffer", platform.DmaBufUnlock(lock));
}

// The order matters: RaiseInterrupt fails unless the interrupt is enabled. Raising it from the
// kernel's side tests the path through the eventfd and the thread to CountInterrupt without
// programming the board.
void CheckInterrupt(Check& check, vfio::VfioPlatform& platform, DeviceHandle handle) {
    check.Step("enable the interrupt", platform.IntEnable(handle, CountInterrupt, nullptr));
    check.Require("the interrupt is enabled", platform.IntIsEnabled(handle));
    check.Step("raise the interrupt from the kernel's side", platform.RaiseInterrupt(handle));
    // The steady clock is unaffected by changes to the system time. The loop looks about once a
    // millisecond and gives up after a second, so a lost interrupt becomes a failed step and not a
    // hang.
    const auto deadline = std::chrono::steady_clock::now() + INTERRUPT_WAIT;
    while (interrupts == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    check.Require("the dispatcher ran on the interrupt thread", interrupts > 0);
    check.Step("disable the interrupt", platform.IntDisable(handle));
}

}  // namespace

int main(int argc, char** argv) {
    // Text that does not start with a number parses as 0, the same board as with no argument.
    const unsigned index = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 0;
    // Declared before the platform, which keeps a reference to it, and so destroyed after it.
    vfio::LinuxKernel kernel;
    vfio::VfioPlatform platform("/", kernel);
    Check check(platform);

    char version[128] = {};
    uint32_t number = 0;
    // Version needs no DriverOpen, so it can come first.
    check.Step("version", platform.Version(version, sizeof version, &number));
    fmt::print("      {} (driver interface {})\n", version, number);
    check.Step("open the platform",
               platform.DriverOpen(DRIVER_OPEN_USER | DRIVER_OPEN_CHECK_VERSION));
    ScanResult scan{};
    check.Step(fmt::format("scan for {:#06x}:{:#06x}", VENDOR_ID, DEVICE_ID),
               platform.PciScanDevices(VENDOR_ID, DEVICE_ID, &scan));
    for (uint32_t i = 0; i < scan.count; ++i) {
        fmt::print("      board {}: bus {:#x}, slot {}, function {}\n", i, scan.slots[i].bus,
                   scan.slots[i].slot, scan.slots[i].function);
    }
    // Guards the use of scan.slots[index] below. With two boards found, indexes 0 and 1 pass and 2
    // ends the program; an empty scan ends it for every index.
    check.Require(fmt::format("board {} is on the bus", index), index < scan.count);

    DeviceInfo info{};
    // The slot is the only input. PciGetDeviceInfo adds the resources, and PciDeviceOpen then
    // takes the same structure and puts the mapped addresses in it.
    info.slot = scan.slots[index];
    check.Step("read its resources", platform.PciGetDeviceInfo(&info));
    DeviceHandle handle = nullptr;
    check.Step("open it through VFIO", platform.PciDeviceOpen(&handle, &info));
    PrintItems(info);
    for (uint32_t i = 0; i < info.itemCount; ++i) {
        if (info.items[i].kind != ItemKind::Memory || info.items[i].bar != BAR) continue;
        // Reads through the mapping, so it has to sit between open and close. volatile makes the
        // compiler perform the load from the board.
        const auto* registers =
            reinterpret_cast<volatile const uint32_t*>(info.items[i].userAddress);
        // SYSTEM_ID is divided by 4 because it is a byte offset and the array holds 32-bit words:
        // byte offset 0x10, for instance, would be element 4.
        fmt::print("      system ID register: {:#010x}\n", registers[SYSTEM_ID / 4]);
    }
    CheckDma(check, platform, handle);
    CheckInterrupt(check, platform, handle);
    // Closing the board by its handle first tests that call by itself; DriverClose then finds no
    // board left to close.
    check.Step("close it", platform.PciDeviceClose(handle));
    check.Step("close the platform", platform.DriverClose());
    fmt::print("ostrel-vfio-check: all {} steps passed\n", check.Steps());
    return EXIT_SUCCESS;
}
