#include <boost/log/attributes/constant.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>

#include "Logger.h"
#include "Ostrel.h"
#include "logging/RecordFormat.h"

namespace velor {

namespace logging = boost::log;

// A severity source for multi-threaded use: opening a record takes a shared lock, adding an
// attribute an exclusive one.
struct LoggerImpl::Source {
    logging::sources::severity_logger_mt<LogSeverity> logger{logging::keywords::severity = TRACE};
};

LoggerImpl::LoggerImpl() : source(std::make_unique<Source>()) {
    // The process-wide attributes (time stamp and the like) must exist before the first record.
    LogSettings::getInstance();
}

LoggerImpl::~LoggerImpl() = default;

void LoggerImpl::log(LogSeverity severity, const std::string& message) {
    // No record is made when no sink accepts the severity.
    logging::record record = source->logger.open_record(logging::keywords::severity = severity);
    if (!record) return;
    logging::record_ostream stream(record);
    stream << message;
    stream.flush();
    source->logger.push_record(std::move(record));
}

void LoggerImpl::addAttribute(const std::string& name, const std::string& value) {
    // The source keeps an existing attribute of the same name: the first value stays.
    source->logger.add_attribute(name, logging::attributes::constant<std::string>(value));
}

}  // namespace velor
