#pragma once

#include <string>

#include "pcie/Platform.h"

namespace kaldo {

// The PCI platform library is chosen at run time, as a host chooses its PCI driver: the library
// named by this environment variable, or the simulated PCI bus when it is unset or empty. A name
// without a slash is searched for as the dynamic loader searches (the driver library's own
// folder first); a path is taken as it is.
constexpr const char* PLATFORM_VARIABLE = "OSTREL_PLATFORM";

// The name of the platform library this process uses (or will use).
std::string PlatformLibraryName();

// The platform library's calls. The first call loads the library; it stays loaded until the
// process ends, because a platform may run threads and signal handlers of its own. A library that
// cannot be loaded, or that lacks the entry point or this API version, throws PCIDeviceException
// naming it; the next call tries again.
const platform::Api& Platform();

}  // namespace kaldo
