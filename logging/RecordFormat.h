#pragma once

#include <boost/log/core/record_view.hpp>
#include <boost/log/utility/formatting_ostream.hpp>

#include "LogSeverity.h"

namespace velor {

constexpr const char* SEVERITY_ATTRIBUTE = "Severity";
constexpr const char* DEVICE_ID_ATTRIBUTE = "DeviceId";
constexpr const char* TIMESTAMP_ATTRIBUTE = "TimeStamp";

// Printed name of a severity; values outside the enumeration print as their number.
std::string SeverityName(LogSeverity severity);

// "[YYYY-MM-DD HH:MM:SS]" "[DeviceId]" (only when present) " " severity ": " message.
void FormatRecord(const boost::log::record_view& record, boost::log::formatting_ostream& stream);

}  // namespace velor
