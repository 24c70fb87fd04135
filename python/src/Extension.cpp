// ostrel._ostrel: the driver libraries for Python. The package ostrel (python/ostrel) builds its
// API on this module.
#include <dlfcn.h>
#include <pybind11/pybind11.h>

#include <cstdlib>
#include <string>

#include "Bindings.h"
#include "Errors.h"
#include "Gil.h"
#include "HostMemory.h"
#include "Ostrel.h"
#include "Plugins.h"
#include "Scan.h"
#include "board/UCDRegisters.h"
#include "pcie/Platform.h"

namespace py = pybind11;

namespace ostrelpy {

namespace {

// An empty OSTREL_PLATFORM counts as unset. The variable is read on each call, so a change made
// after the library was loaded makes both functions below look for the new name, not for the
// library in use.
std::string PlatformName() {
    const char* chosen = std::getenv("OSTREL_PLATFORM");
    return chosen != nullptr && *chosen != '\0' ? chosen : "libOstrelSim.so.1";
}

bool PlatformLoaded() {
    // RTLD_NOLOAD gives a handle only for a library that is already in the process, so asking
    // never loads it. Success still adds a reference, which has to be dropped again with dlclose.
    void* library = dlopen(PlatformName().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
}

// The PCI driver's version as the platform library reports it, once a board has been opened
// (the first open loads the library). The platform library is found by the name libOstrel
// loads it by; dlopen of a loaded library returns it without loading anything.
std::string DriverVersion() {
    const std::string name = PlatformName();
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return "unknown (the platform library " + name + " is not loaded)";
    using Entry = const platform::Api* (*)(uint32_t);
    auto entry = reinterpret_cast<Entry>(dlsym(library, platform::API_ENTRY_POINT));
    // A missing entry point and an entry that returns null for API_VERSION both leave api null,
    // and both get the same answer below.
    const platform::Api* api = entry != nullptr ? entry(platform::API_VERSION) : nullptr;
    // This drops only the reference taken above. The calls through api further down rely on the
    // library staying loaded by the reference of whoever loaded it first.
    dlclose(library);
    if (api == nullptr) return "unknown (" + name + " is no platform library)";
    char text[128] = {};
    uint32_t version = 0;
    const platform::Status status = api->Version(text, sizeof text, &version);
    if (status != platform::STATUS_SUCCESS) {
        return std::string("unknown (") + api->StatusToText(status) + ")";
    }
    // Version 3 with the text abc reads "3 (abc)". A failed status has already been returned as
    // text, so a caller tells the cases apart by the leading "unknown".
    return std::to_string(version) + " (" + text + ")";
}

void BindModule(py::module_& scope) {
    Module m(scope, "Module", R"(One module board, opened by ostrel.open(board).

Every operation of the driver's module interface is a method of the same name in snake case
(GetUCDVoltage: get_ucd_voltage); SI units as the driver has them (seconds, hertz, volts,
amperes, degrees Celsius). Calls release the interpreter lock and are serialised per module.
Closing (close(), or leaving a `with` block) stops the board's transfers into host memory,
releases every DMA buffer locked through this module, closes the plug-ins built on its I2C
master and deletes the driver; every later call raises ValueError.)");
    // `__enter__` hands back the same Python object. `__exit__` ignores the exception details it
    // is given and returns nothing, so an exception raised inside the `with` block goes on to the
    // caller after the board is closed.
    m.def(py::init([](unsigned board) { return std::make_shared<ModuleHandle>(board); }),
          py::arg("board") = 0)
        .def_property_readonly("board", &ModuleHandle::Board, "Board index on the PCI bus.")
        .def_property_readonly("closed", &ModuleHandle::Closed)
        .def_property_readonly(
            "i2c",
            [](std::shared_ptr<ModuleHandle> h) -> std::shared_ptr<I2CBus> {
                // Each read of the property builds a new bus object around the same shared handle.
                return std::make_shared<ModuleBus>(std::move(h));
            },
            "The module's I2C master, for the backplane and HV supply drivers.")
        .def("close", &ModuleHandle::Close)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](ModuleHandle& h, py::args) { h.Close(); });
    BindIdentity(m);
    BindFrontEnd(m);
    BindTransmit(m);
    BindSequencer(m);
    BindDataPath(scope, m);
    BindFirmware(m);
}

}  // namespace

}  // namespace ostrelpy

PYBIND11_MODULE(_ostrel, m) {
    using namespace ostrelpy;
    m.doc() = "The driver libraries of the module board, its backplanes and HV supplies.";
    // This comes before the bindings because the destructor of GilReleased compares against the
    // thread noted here. It calls into Python, so it needs the interpreter lock, which an import
    // holds.
    WatchInterpreterExit();
    RegisterErrors(m);
    // DmaBuffer is registered ahead of Module: pybind11 writes type names into a method's
    // signature when the method is defined, and knows only the classes registered by then.
    BindDmaBuffer(m);
    BindModule(m);
    BindPlugins(m);
    py::module_ scan =
        m.def_submodule("scan", "The scan library: sequences, sessions, recordings.");
    BindSequences(scan);
    BindSession(scan);
    BindRecordings(scan);
    m.def("driver_version", &DriverVersion,
          "Version of the PCI driver (the platform library), once a board has been opened.");
    m.def("board_opened", &BoardOpened, "Whether this process has opened a board yet.");
    m.def("platform_loaded", &PlatformLoaded,
          "Whether the platform library is loaded (it reads its settings when it loads).");
    m.def(
        "log_to_stderr",
        [](int level) {
            // The range is tested while the level is still a plain int, before the cast to
            // LogSeverity: -1 and 6 raise ValueError, 0 and 5 pass.
            if (level < velor::TRACE || level > velor::FATAL) {
                throw py::value_error("a log level is 0 (trace) to 5 (fatal)");
            }
            velor::LogSettings::getInstance().addClog(static_cast<velor::LogSeverity>(level));
        },
        py::arg("level"),
        "Adds a sink of the driver's log records on the standard error stream from `level` on "
        "(0 trace, 1 debug, 2 info, 3 warning, 4 error, 5 fatal). Sinks are never removed.");
    // These are converted to Python objects once, at import. Assigning to them from Python changes
    // nothing on the C++ side.
    m.attr("RAILS") = kaldo::ucd::RAILS;
    m.attr("VOUT_FAULTS") = kaldo::ucd::VOUT_FAULTS;
    m.attr("IOUT_FAULTS") = kaldo::ucd::IOUT_FAULTS;
    // The unit DmaBuffer sizes are rounded up to: a request for 5000 bytes gives a buffer of 8192.
    m.attr("PAGE_SIZE") = ostrelpy::HostMemory::PAGE;
}
