#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pcie/Platform.h"
#include "tests/tool/ToolRun.h"

// The library as libOstrel loads it, and the tool on this machine's own sysfs.

namespace {

using testing::HasSubstr;

// The tool with the VFIO platform in place of the simulated bus.
ToolRun RunTool(const std::string& arguments) {
    // Appended, not concatenated: GCC 12 misreads the literal's concatenation as an overrun.
    std::string variable = "OSTREL_PLATFORM=";
    return Ostrel(arguments, variable.append(VFIO_PLATFORM));
}

std::string ToolFolder() {
    return std::filesystem::path(OSTREL_TOOL).parent_path().parent_path().string() + "/";
}

TEST(VfioLibraryTest, HandsOutTheCallTableOfItsApiVersionOnly) {
    void* library = dlopen((ToolFolder() + VFIO_PLATFORM).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry =
        reinterpret_cast<platform::ApiEntryPoint>(dlsym(library, platform::API_ENTRY_POINT));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(platform::API_VERSION + 1), nullptr);
    const platform::Api* api = entry(platform::API_VERSION);
    ASSERT_NE(api, nullptr);
    char text[64] = {};
    uint32_t version = 0;
    EXPECT_EQ(api->Version(text, sizeof text, &version), platform::STATUS_SUCCESS);
    EXPECT_STREQ(text, "Linux VFIO platform 1.0");
    EXPECT_EQ(version, 1450u);
    // The platform's classes stay inside the library.
    EXPECT_EQ(dlsym(library, "_ZN4vfio12VfioPlatform10DriverOpenEj"), nullptr);
}

// On a machine without an IOMMU or without VFIO, the scan fails and the tool prints why and
// what to do, once, and exits 1.
TEST(VfioToolTest, ListOnAMachineWithoutVfioPrintsTheReasonAndFails) {
    std::error_code error;
    const bool groups = std::filesystem::directory_iterator("/sys/kernel/iommu_groups", error) !=
                        std::filesystem::directory_iterator();
    const bool vfio = std::filesystem::exists("/dev/vfio/vfio", error);
    if (groups && vfio) GTEST_SKIP() << "this machine has VFIO";
    const ToolRun run = RunTool("list");
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string reason =
        !groups ? "status: 0x20000101, code No IOMMU: the kernel lists no IOMMU groups"
                : "status: 0x20000102, code No VFIO: /dev/vfio/vfio is missing";
    EXPECT_THAT(run.output,
                HasSubstr("ostrel: PCIDeviceException: Failed scanning the PCI bus, " + reason));
    EXPECT_EQ(run.output.find("PCIDeviceException"), run.output.rfind("PCIDeviceException"))
        << run.output;
}

TEST(VfioToolTest, VersionNamesTheVfioPlatform) {
    const ToolRun run = RunTool("--version");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("PCI platform library libOstrelVfio.so.1, driver version "
                                      "1450 (Linux VFIO platform 1.0)"));
}

}  // namespace
