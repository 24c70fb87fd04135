#pragma once

/// @file
/// The module library's entry points: GetOstrel and the process-wide log settings. Include this
/// header (it includes IOstrel.h and Logger.h) and link libOstrel.

#include <memory>
#include <ostream>

#include "IOstrel.h"
#include "Logger.h"
#include "OstrelExport.h"

/// Opens the module board with index `id` on the PCI bus (0 for the first board; the order of the
/// platform's scan) with a new logger of its own, and returns its driver. Nothing on the board is
/// powered up or configured: run bring-up steps 1 to 4 (IOstrel::Initialize) next. The caller owns
/// the result and deletes it through IOstrel. The first call loads the PCI platform library
/// (OSTREL_PLATFORM, or the simulated bus). Open one module per board; create and delete modules
/// from one thread at a time.
/// @throws kaldo::PCIDeviceException "No matching device was found for search criteria (Vendor ID
///         0x1172, Device ID 0xe005, Idx 0x...)" when there is no board with that index, or when
///         the platform library cannot be loaded; velor::InvalidVersionException when the PCI
///         driver is not version 1450.
OSTREL_EXPORT IOstrel* GetOstrel(unsigned int id);
/// As above, logging through `logger`, which the module shares; the module gives it the attribute
/// "DeviceId" ("PCIDevice: 0x1172, 0xe005, 0x<id>").
/// @throws velor::OstrelException "GetOstrel needs a logger." for an empty pointer, and as above.
OSTREL_EXPORT IOstrel* GetOstrel(unsigned int id, std::shared_ptr<velor::Logger> logger);

namespace velor {

/// Process-wide routing of log records. No record is printed until a sink is added; each call
/// adds one more text sink with its own minimum severity, and sinks are never removed (two sinks
/// on one stream print each record twice). A record is one line: "[time] [DeviceId] SEVERITY:
/// message". May be called from any thread, at any time.
class OSTREL_EXPORT LogSettings {
public:
    /// The single instance, created on first use.
    static LogSettings& getInstance();
    /// Adds a sink on std::clog (not owned) for records of `minimum` and above.
    void addClog(LogSeverity minimum);
    /// Adds a sink on `stream` for records of `minimum` and above; the sink keeps its own
    /// reference, so the stream lives until the process exits.
    void addTextSink(std::shared_ptr<std::ostream>& stream, LogSeverity minimum);

    LogSettings(const LogSettings&) = delete;             ///< single instance
    LogSettings& operator=(const LogSettings&) = delete;  ///< single instance

private:
    LogSettings();
};

}  // namespace velor
