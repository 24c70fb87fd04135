#include <dlfcn.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "Ostrel.h"
#include "pcie/Platform.h"

// A platform library stays loaded for the life of the process, so every case runs in a child
// process of its own (a death test that exits normally) and prints what it saw.

namespace {

using testing::HasSubstr;

bool Loaded(const char* name) {
    void* library = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) dlclose(library);
    return library != nullptr;
}

// Opens board 0 on the platform that `name` chooses (the default when null).
std::string OpenBoard(const char* name) {
    if (name == nullptr) {
        unsetenv("OSTREL_PLATFORM");
    } else {
        setenv("OSTREL_PLATFORM", name, 1);
    }
    try {
        std::unique_ptr<IOstrel> module(GetOstrel(0));
        return fmt::format("firmware {:#x}", module->GetFirmwareVersion());
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Runs the steps in order and prints what each one gave, one line each.
[[noreturn]] void Report(std::initializer_list<std::function<std::string()>> steps) {
    for (const auto& step : steps) fmt::print(stderr, "{}\n", step());
    std::exit(0);
}

std::string IsDefaultLoaded() {
    return fmt::format("simulated bus loaded: {}", Loaded(OSTREL_DEFAULT_PLATFORM));
}

class PlatformLoadTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_F(PlatformLoadTest, DefaultIsTheSimulatedBusLoadedWhenTheFirstBoardOpens) {
    EXPECT_EXIT(Report({IsDefaultLoaded, [] { return OpenBoard(nullptr); }, IsDefaultLoaded}),
                testing::ExitedWithCode(0),
                HasSubstr("simulated bus loaded: false\n"
                          "firmware 0xbd612458\n"
                          "simulated bus loaded: true\n"));
    EXPECT_EXIT(Report({[] { return OpenBoard(""); }}), testing::ExitedWithCode(0),
                HasSubstr("firmware 0xbd612458\n"));
}

TEST_F(PlatformLoadTest, TheVariableChoosesTheLibraryByPath) {
    EXPECT_EXIT(Report({[] { return OpenBoard(EMPTY_BUS_PLATFORM); }, IsDefaultLoaded}),
                testing::ExitedWithCode(0),
                HasSubstr("PCIDeviceException: No matching device was found for search criteria "
                          "(Vendor ID 0x1172, Device ID 0xe005, Idx 0x0)\n"
                          "simulated bus loaded: false\n"));
    EXPECT_EXIT(Report({[] { return OpenBoard(SIM_PLATFORM); }}), testing::ExitedWithCode(0),
                HasSubstr("firmware 0xbd612458\n"));
}

// A library that cannot serve is named in the error and nothing stays loaded: the next board
// opened loads the library named then.
TEST_F(PlatformLoadTest, AWrongLibraryIsRefusedByName) {
    const std::string expected = fmt::format(
        "PCIDeviceException: Failed loading the PCI platform library 'libNoSuchPlatform.so': "
        "libNoSuchPlatform.so: cannot open shared object file: No such file or directory\n"
        "PCIDeviceException: '{}' is not a PCI platform library: it has no entry point "
        "OstrelPlatformApi.\n"
        "PCIDeviceException: The PCI platform library '{}' does not implement platform API "
        "version 2.\n"
        "firmware 0xbd612458\n",
        NOT_A_PLATFORM, LATER_API_PLATFORM);
    EXPECT_EXIT(
        Report({[] { return OpenBoard("libNoSuchPlatform.so"); },
                [] { return OpenBoard(NOT_A_PLATFORM); },
                [] { return OpenBoard(LATER_API_PLATFORM); }, [] { return OpenBoard(nullptr); }}),
        testing::ExitedWithCode(0), HasSubstr(expected));
}

// A table with the right entry point and version but a null entry, or of another size than the
// version's, would crash at the first call it cannot make: it is refused when loaded, by name.
TEST_F(PlatformLoadTest, ATableWithAMissingCallOrAnotherSizeIsRefused) {
    const std::string expected = fmt::format(
        "PCIDeviceException: The PCI platform library '{}' lacks the call DmaSyncIo of platform "
        "API version 2.\n"
        "PCIDeviceException: The PCI platform library '{}' has a call table of {} bytes; platform "
        "API version 2 has {}.\n"
        "firmware 0xbd612458\n",
        PARTIAL_TABLE_PLATFORM, OTHER_SIZE_PLATFORM, sizeof(platform::Api) + 8,
        sizeof(platform::Api));
    EXPECT_EXIT(
        Report({[] { return OpenBoard(PARTIAL_TABLE_PLATFORM); },
                [] { return OpenBoard(OTHER_SIZE_PLATFORM); }, [] { return OpenBoard(nullptr); }}),
        testing::ExitedWithCode(0), HasSubstr(expected));
}
