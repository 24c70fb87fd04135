/*
 * Turns one log record into the line that a sink prints. FormatRecord looks up each attribute by
 * name, and one that is absent leaves its place empty instead of failing the record.
 */
#include "logging/RecordFormat.h"

#include <fmt/format.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/expressions/message.hpp>

namespace velor {

namespace logging = boost::log;

std::string SeverityName(LogSeverity severity) {
    static constexpr const char* NAMES[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
    // One unsigned comparison covers both ends of the table, since a negative value would wrap to
    // a large one. A value of 6 is past FATAL and prints as "6".
    auto value = static_cast<unsigned>(severity);
    if (value < std::size(NAMES)) return NAMES[value];
    return std::to_string(value);
}

namespace {

std::string FormatTimeStamp(const boost::posix_time::ptime& time) {
    const auto date = time.date();
    const auto clock = time.time_of_day();
    // Whole seconds only: a fraction is dropped.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                       static_cast<int>(date.month()), static_cast<int>(date.day()), clock.hours(),
                       clock.minutes(), clock.seconds());
}

}  // namespace

void FormatRecord(const logging::record_view& record, logging::formatting_ostream& stream) {
    stream << "[";
    // The brackets stay without a time stamp, so such a record without a device ID reads "[] INFO:
    // text".
    if (auto time = logging::extract<boost::posix_time::ptime>(TIMESTAMP_ATTRIBUTE, record)) {
        stream << FormatTimeStamp(*time);
    }
    stream << "]";
    if (auto id = logging::extract<std::string>(DEVICE_ID_ATTRIBUTE, record)) {
        stream << "[" << *id << "]";
    }
    stream << " ";
    if (auto severity = logging::extract<LogSeverity>(SEVERITY_ATTRIBUTE, record)) {
        stream << SeverityName(*severity);
    }
    stream << ": " << record[logging::expressions::smessage];
}

}  // namespace velor
