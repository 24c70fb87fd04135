#pragma once

#include <fmt/format.h>

#include "Logger.h"

namespace velor {

// A null C string traces as "(null)", as printf prints it: a host's null pointer reaches the
// operation's own checks instead of failing in its trace line.
inline const char* Traceable(const char* text) {
    return text != nullptr ? text : "(null)";
}
template <class T>
const T& Traceable(const T& value) {
    return value;
}

// Writes the call-trace record of a module operation. The text is always formatted, also when
// no sink accepts TRACE records: only the record is skipped then.
template <class... Args>
void Trace(Logger& logger, fmt::format_string<Args...> format, Args&&... args) {
    logger.log(TRACE, fmt::vformat(format, fmt::make_format_args(Traceable(args)...)));
}

}  // namespace velor
