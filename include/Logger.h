#pragma once

#include <memory>
#include <string>

#include "LogSeverity.h"
#include "OstrelExport.h"

namespace velor {

// Interface every library logs through. A host may supply its own implementation.
class OSTREL_EXPORT Logger {
public:
    virtual ~Logger() = default;
    virtual void log(LogSeverity severity, const std::string& message) = 0;
    // Adds a constant attribute to every later record; an existing attribute keeps its value.
    virtual void addAttribute(const std::string& name, const std::string& value) = 0;
};

// The system's own logger: emits records into the process-wide logging core whose sinks are set
// up through LogSettings (Ostrel.h).
class OSTREL_EXPORT LoggerImpl : public Logger {
public:
    LoggerImpl();
    ~LoggerImpl() override;
    LoggerImpl(const LoggerImpl&) = delete;
    LoggerImpl& operator=(const LoggerImpl&) = delete;

    void log(LogSeverity severity, const std::string& message) override;
    void addAttribute(const std::string& name, const std::string& value) override;

private:
    struct Source;
    std::unique_ptr<Source> source;
};

}  // namespace velor
