#pragma once

/// @file
/// The logging interface every library logs through, and the system's own implementation.

#include <memory>
#include <string>

#include "LogSeverity.h"
#include "OstrelExport.h"

namespace velor {

/// Interface every library logs through. A host may supply its own implementation (GetOstrel,
/// GetVoltrim, GetAmpora take one). It is called from the host's threads and from the interrupt
/// thread: an implementation must be safe from several threads and must not throw.
class OSTREL_EXPORT Logger {
public:
    virtual ~Logger() = default;
    /// Makes one record of `severity` with `message` as its text.
    virtual void log(LogSeverity severity, const std::string& message) = 0;
    /// Adds a constant attribute to every later record; an existing attribute keeps its value.
    /// The libraries set "DeviceId", which the record format prints.
    virtual void addAttribute(const std::string& name, const std::string& value) = 0;
};

/// The system's own logger: emits records into the process-wide logging core whose sinks are set
/// up through LogSettings (Ostrel.h). Safe from any thread.
class OSTREL_EXPORT LoggerImpl : public Logger {
public:
    LoggerImpl();
    ~LoggerImpl() override;
    LoggerImpl(const LoggerImpl&) = delete;             ///< one record source per logger
    LoggerImpl& operator=(const LoggerImpl&) = delete;  ///< one record source per logger

    /// Makes one record, unless no sink would accept it.
    void log(LogSeverity severity, const std::string& message) override;
    /// Adds `name` = `value` to this logger's records; the first value of a name stays.
    void addAttribute(const std::string& name, const std::string& value) override;

private:
    struct Source;
    std::unique_ptr<Source> source;
};

}  // namespace velor
