#include <boost/core/null_deleter.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/shared_ptr.hpp>

#include "Ostrel.h"
#include "logging/RecordFormat.h"

namespace velor {

namespace logging = boost::log;
namespace sinks = boost::log::sinks;

namespace {

using TextSink = sinks::synchronous_sink<sinks::text_ostream_backend>;

// Builds one sink on `stream`: severity filter, the one-line record format, registered with the
// core. `autoFlush` makes the sink flush the stream after every record.
void AddSink(const boost::shared_ptr<std::ostream>& stream, LogSeverity minimum, bool autoFlush) {
    auto backend = boost::make_shared<sinks::text_ostream_backend>();
    backend->add_stream(stream);
    backend->auto_flush(autoFlush);
    auto sink = boost::make_shared<TextSink>(backend);
    sink->set_filter([minimum](const logging::attribute_value_set& values) {
        auto severity = logging::extract<LogSeverity>(SEVERITY_ATTRIBUTE, values);
        return severity && *severity >= minimum;
    });
    sink->set_formatter(&FormatRecord);
    logging::core::get()->add_sink(sink);
}

}  // namespace

// The logging core prints every record to its own default sink for as long as no sink is
// registered. A sink that accepts nothing keeps it quiet until the host adds its own sinks.
LogSettings::LogSettings() {
    logging::add_common_attributes();
    auto silent = boost::make_shared<TextSink>();
    silent->set_filter([](const logging::attribute_value_set&) { return false; });
    logging::core::get()->add_sink(silent);
}

LogSettings& LogSettings::getInstance() {
    static LogSettings instance;
    return instance;
}

// The console sink flushes every record so that log lines interleave correctly with the host's
// own console output; sinks on host streams leave flushing to the stream and to process exit.
void LogSettings::addClog(LogSeverity minimum) {
    AddSink(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()), minimum, true);
}

void LogSettings::addTextSink(std::shared_ptr<std::ostream>& stream, LogSeverity minimum) {
    // The sink's own reference keeps the host's stream alive for as long as the sink exists.
    std::shared_ptr<std::ostream> keep = stream;
    AddSink(boost::shared_ptr<std::ostream>(keep.get(), [keep](std::ostream*) {}), minimum, false);
}

}  // namespace velor
