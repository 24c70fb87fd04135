#pragma once

#include <fmt/format.h>

#include "Logger.h"

namespace velor {

// Writes the call-trace record of a module operation. The text is always formatted, also when
// no sink accepts TRACE records: only the record is skipped then.
template <class... Args>
void Trace(Logger& logger, fmt::format_string<Args...> format, Args&&... args) {
    logger.log(TRACE, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace velor
