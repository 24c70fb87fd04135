#pragma once

namespace velor {

// Severity of a log record. Used by value across the library boundary; sinks accept a record
// when its severity is greater than or equal to their minimum.
enum LogSeverity { TRACE = 0, DEBUG = 1, INFO = 2, WARNING = 3, ERROR = 4, FATAL = 5 };

}  // namespace velor
