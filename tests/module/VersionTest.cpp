/*
 * Checks which firmware version words the module accepts, the exact text it reports otherwise, and
 * that the exception types carry their message unchanged. The version test sets the simulated
 * board's identity words and reads the outcome through CheckFailure; the typed test repeats one
 * body for each listed exception type.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "ModuleFixture.h"
#include "OstrelExceptions.h"

namespace {

// Turns the outcome into a string that can be compared. Other exception types are not caught and
// so fail the calling test.
std::string CheckFailure(IOstrel& module) {
    try {
        module.CheckFirmwareVersion();
    } catch (const velor::InvalidVersionException& e) {
        return e.what();
    }
    return "passed";
}

}  // namespace

TEST_F(ModuleTest, MainFirmwareVersionTest) {
    auto& board = bus.GetBoard(0);
    const std::string txFailure =
        "Incompatible version for Ostrel '0' TX firmware. Required is one of: a0a0a0a0, actual: 0";
    // The first two words pass the main check, which is shown by the failure moving on to the TX
    // firmware. 0xBD612459 differs from an accepted word in its lowest bit alone, so near matches
    // must be refused too.
    struct Case {
        uint32_t word;
        std::string message;
    } cases[] = {
        {0xBD612458, txFailure},  // main test passes, the TX subsystem is not started
        {0x83EC178C, txFailure},
        {0xBD612459,
         "Incompatible version for Ostrel '0' firmware. Required is one of: bd612458 "
         "83ec178c, actual: bd612459"},
        {0x12345678,
         "Incompatible version for Ostrel '0' firmware. Required is one of: bd612458 "
         "83ec178c, actual: 12345678"},
        {0x0,
         "Incompatible version for Ostrel '0' firmware. Required is one of: bd612458 "
         "83ec178c, actual: 0"},
    };
    for (const auto& c : cases) {
        board.SetSystemId(c.word);
        EXPECT_EQ(CheckFailure(*module), c.message) << std::hex << c.word;
    }
    // The number quoted in the message is the board's slot, not a fixed 0.
    board.SetSlotId(5);
    board.SetSystemId(0x1);
    EXPECT_EQ(CheckFailure(*module),
              "Incompatible version for Ostrel '5' firmware. Required is "
              "one of: bd612458 83ec178c, actual: 1");
}

namespace {

template <class T>
class ExceptionTest : public ::testing::Test {};

using ExceptionTypes =
    ::testing::Types<velor::OstrelException, velor::InvalidVersionException,
                     kaldo::PCIDeviceException, kaldo::SPIException, kaldo::AFE58JD18Exception,
                     kaldo::LMK04821Exception, kaldo::TGCControlException,
                     kaldo::TXSubsystemException, kaldo::ValidationException,
                     kaldo::JESD204BException, kaldo::MSGDMAException, kaldo::PCIDMAException,
                     kaldo::I2CException, kaldo::UCDException, kaldo::EpcqControllerException>;
TYPED_TEST_SUITE(ExceptionTest, ExceptionTypes);

}  // namespace

TYPED_TEST(ExceptionTest, CarriesExactlyItsMessage) {
    static_assert(std::is_base_of_v<std::runtime_error, TypeParam>);
    static_assert(sizeof(TypeParam) == sizeof(std::runtime_error));  // no data of its own
    const std::string text = "AFE58JD18 #0not responding.";
    TypeParam fromString(text);
    // Both constructors are exercised, since callers may pass a std::string or a C string.
    TypeParam fromCString(text.c_str());
    TypeParam copy = fromString;
    EXPECT_EQ(fromString.what(), text);
    EXPECT_EQ(fromCString.what(), text);
    EXPECT_EQ(copy.what(), text);
    // Hosts catch them by type across the library boundary.
    try {
        throw TypeParam(text);
    } catch (const TypeParam& e) {
        EXPECT_EQ(e.what(), text);
    }
}
