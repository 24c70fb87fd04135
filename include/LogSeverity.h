#pragma once

/// @file
/// Severity of a log record.

/// Infrastructure of the libraries: logging, the module and its errors.
namespace velor {

/// Severity of a log record. Used by value across the library boundary; sinks accept a record
/// when its severity is greater than or equal to their minimum.
enum LogSeverity {
    TRACE = 0,    ///< a call of a module operation with its arguments; an interrupt's source
    DEBUG = 1,    ///< device information: opening, closing, driver version, pending transfers
    INFO = 2,     ///< HV supply notices
    WARNING = 3,  ///< not used by the libraries
    ERROR = 4,    ///< not used by the libraries
    FATAL = 5     ///< a failure while closing, a callback that threw on the interrupt thread
};

}  // namespace velor
