/*
 * Checks the text that log records become in a sink: record format, severity filter, device id,
 * multi-line messages, stream lifetime and writing from several threads. A test first registers
 * its sinks with the process-wide LogSettings, then logs through a LoggerImpl and reads the stream
 * back. Sinks of earlier tests stay registered, but a new one sees only records logged after it
 * was added, so exact line counts hold.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "Logger.h"
#include "Ostrel.h"

using namespace velor;

namespace {

// A sink on its own string stream. Sinks live until process exit, so every test uses its own
// stream and its own messages.
struct CapturedSink {
    // Shared with the sink, and kept under its concrete type because the text cannot be read back
    // through std::ostream.
    std::shared_ptr<std::ostringstream> text = std::make_shared<std::ostringstream>();

    explicit CapturedSink(LogSeverity minimum) {
        std::shared_ptr<std::ostream> stream = text;
        LogSettings::getInstance().addTextSink(stream, minimum);
    }
    // Splits at newlines, so a message that contains one comes back as several entries.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(text->str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// Matches a date and time in brackets, such as [2000-01-02 03:04:05]; it checks the digits'
// layout, not their values.
const std::string STAMP = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\])";

}  // namespace

TEST(LoggingTest, RecordFormatWithAndWithoutDeviceId) {
    CapturedSink sink(TRACE);
    LoggerImpl plain;
    plain.log(INFO, "plain record");
    LoggerImpl device;
    device.addAttribute("DeviceId", "PCIDevice: 0x1172, 0xe005, 0x0");
    device.log(TRACE, "Calling: 'GetID'");

    const auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // regex_match must cover the whole line, so a stray id or trailing text fails too.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(STAMP + " INFO: plain record"))) << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex(STAMP + R"(\[PCIDevice: 0x1172, 0xe005, 0x0\] TRACE: Calling: 'GetID')")))
        << lines[1];
}

TEST(LoggingTest, SinkFiltersBySeverityAndNamesEachOne) {
    CapturedSink sink(INFO);
    LoggerImpl logger;
    for (int value = 0; value <= 7; ++value) {
        logger.log(static_cast<LogSeverity>(value), "filter " + std::to_string(value));
    }
    // TRACE and DEBUG are dropped; values beyond FATAL print as their number.
    const auto lines = sink.Lines();
    // Eight records are logged, 0 to 7, and the two below INFO are dropped.
    ASSERT_EQ(lines.size(), 6u);
    const char* expected[] = {"INFO: filter 2",  "WARNING: filter 3", "ERROR: filter 4",
                              "FATAL: filter 5", "6: filter 6",       "7: filter 7"};
    for (size_t i = 0; i < lines.size(); ++i) {
        // Without a device id the first "] " ends the time stamp, so what follows it is the
        // severity and message.
        EXPECT_EQ(lines[i].substr(lines[i].find("] ") + 2), expected[i]);
    }
}

TEST(LoggingTest, FirstDeviceIdStays) {
    CapturedSink sink(TRACE);
    LoggerImpl logger;
    logger.addAttribute("DeviceId", "first");
    logger.addAttribute("DeviceId", "second");
    logger.log(DEBUG, "which id");
    const auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The leading bracket is the end of the time stamp: the id must follow it directly, with no
    // second id before the severity.
    EXPECT_NE(lines[0].find("][first] DEBUG: which id"), std::string::npos) << lines[0];
}

TEST(LoggingTest, MultiLineMessageIsPrintedUnchanged) {
    CapturedSink sink(TRACE);
    LoggerImpl logger;
    logger.log(INFO, "line one\nline two");
    // Read raw, since Lines() would split the message. This also checks that one newline ends the
    // record and that the second line gets no stamp.
    const std::string text = sink.text->str();
    EXPECT_TRUE(std::regex_match(text, std::regex(STAMP + " INFO: line one\nline two\n"))) << text;
}

TEST(LoggingTest, TwoSinksEachPrintTheRecordAndKeepTheirStreamAlive) {
    // A weak pointer does not keep the stream alive, so lock() below succeeds only if the sink
    // itself owns it. The second stream stays owned by the test.
    std::weak_ptr<std::ostringstream> watch;
    auto second = std::make_shared<std::ostringstream>();
    {
        auto first = std::make_shared<std::ostringstream>();
        watch = first;
        std::shared_ptr<std::ostream> stream = first;
        LogSettings::getInstance().addTextSink(stream, DEBUG);
        std::shared_ptr<std::ostream> other = second;
        LogSettings::getInstance().addTextSink(other, DEBUG);
    }
    // The host dropped its pointers; the sink still holds and writes the first stream.
    LoggerImpl logger;
    logger.log(DEBUG, "to both sinks");
    auto first = watch.lock();
    ASSERT_TRUE(first);
    EXPECT_NE(first->str().find("DEBUG: to both sinks\n"), std::string::npos);
    EXPECT_NE(second->str().find("DEBUG: to both sinks\n"), std::string::npos);
}

TEST(LoggingTest, ThreadsNeverInterleaveWithinALine) {
    CapturedSink sink(TRACE);
    auto logger = std::make_shared<LoggerImpl>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([logger, t] {
            for (int i = 0; i < 200; ++i) {
                // All four threads set the same id on the shared logger while others may be
                // logging. Records on either side of that moment are valid, hence the optional id
                // in the pattern below.
                if (i == 100) logger->addAttribute("DeviceId", "threads");
                logger->log(TRACE, "thread " + std::to_string(t) + " record " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = sink.Lines();
    // 4 threads times 200 records. A lost or extra newline changes the count and a mixed line
    // fails the pattern; the order between threads is left open.
    ASSERT_EQ(lines.size(), 800u);
    const std::regex shape(STAMP + R"((\[threads\])? TRACE: thread \d record \d+)");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
}
