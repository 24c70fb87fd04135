#pragma once

#include <pybind11/pybind11.h>

namespace ostrelpy {

// Every failure of the driver libraries reaches Python as an exception of a class named after the
// driver's own class, all derived from ostrel.DriverError (itself a RuntimeError), with the
// driver's message unchanged. The backplane libraries' classes live in ostrel.plenkit and
// ostrel.plenk, as their C++ classes live in namespaces of those names.
void RegisterErrors(pybind11::module_& module);

// Raised when the TX FPGA update reports failure by its result rather than by an exception; the
// message is the update's final status text.
[[noreturn]] void ThrowTxFirmwareUpdateFailed(const char* status);

}  // namespace ostrelpy
