/*
 * Runs the HV driver with the system's logger printing into a string, and matches the finished
 * lines, covering the way from the driver's record to its text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>

#include "FakeI2CMaster.h"
#include "FakeSupplyBoards.h"
#include "IHV.h"
#include "Ostrel.h"

// The HV driver given the system's own logger: its records carry the driver's DeviceId in the
// printed line.
TEST(VoltrimRecordTest, GetVoltageRecordsThroughTheSystemLogger) {
    auto text = std::make_shared<std::ostringstream>();
    // The sink takes a plain ostream; `text` keeps the type whose str() is read later.
    std::shared_ptr<std::ostream> stream = text;
    velor::LogSettings::getInstance().addTextSink(stream, velor::INFO);
    fake::FakeI2CMaster master;
    fake::VoltrimBoard board;
    board.Attach(master);
    board.pots[1].position = 100;
    std::unique_ptr<IHV> hv(GetVoltrim(&master, new velor::LoggerImpl()));
    EXPECT_EQ(hv->GetVoltage(), 46);
    const std::regex expected(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[Voltrim\] INFO: Voltage measurement not supported, )"
        R"(returning calibration value\n)"
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[Voltrim\] INFO: Get voltage returned 46\n)");
    // regex_match must cover the whole text, so an extra record fails too.
    EXPECT_TRUE(std::regex_match(text->str(), expected)) << text->str();
}
