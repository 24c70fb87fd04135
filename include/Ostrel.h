#pragma once

#include <memory>
#include <ostream>

#include "IOstrel.h"
#include "Logger.h"
#include "OstrelExport.h"

// Creates the module driver for the board with index `id` on the PCI bus, with a new logger of
// its own. The caller owns the result and deletes it through IOstrel.
OSTREL_EXPORT IOstrel* GetOstrel(unsigned int id);
// As above, logging through `logger` (must not be empty).
OSTREL_EXPORT IOstrel* GetOstrel(unsigned int id, std::shared_ptr<velor::Logger> logger);

namespace velor {

// Process-wide routing of log records: each call adds one more text sink with its own minimum
// severity and the system's one-line record format. Sinks are never removed.
class OSTREL_EXPORT LogSettings {
public:
    static LogSettings& getInstance();
    // Sink on std::clog (not owned).
    void addClog(LogSeverity minimum);
    // Sink on `stream`; the sink keeps its own reference, so the stream lives until exit.
    void addTextSink(std::shared_ptr<std::ostream>& stream, LogSeverity minimum);

    LogSettings(const LogSettings&) = delete;
    LogSettings& operator=(const LogSettings&) = delete;

private:
    LogSettings();
};

}  // namespace velor
