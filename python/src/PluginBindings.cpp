// The plug-in libraries over an I2C master, loaded with dlopen as a host loads them, and the I2C
// masters themselves.
#include <dlfcn.h>

#include <string>

#include "Gil.h"
#include "Logger.h"
#include "Ostrel.h"
#include "Plugins.h"

namespace py = pybind11;

namespace ostrelpy {

namespace {

// The plug-ins are installed beside libOstrel; a bare name is the loader's search otherwise.
std::string OstrelFolder() {
    // dladdr maps the address of GetOstrel back to the shared object that contains it, so the
    // folder follows the library actually loaded. The static_cast names the exact signature, as an
    // overloaded name would need.
    Dl_info info{};
    // dladdr returns 0 on failure, so the file name is tested only after that. Either failure
    // gives an empty folder, which turns the first dlopen in Factory into a search by bare name.
    if (dladdr(reinterpret_cast<void*>(static_cast<IOstrel* (*)(unsigned)>(&GetOstrel)), &info) ==
            0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // Keeps the slash so that a file name can be appended directly: in /usr/lib/libOstrel.so the
    // last slash is at index 8, and the first 9 characters are /usr/lib/.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Tries the folder of libOstrel first and the loader's search second, then looks up the symbol
// `name`. Opening a library that is already loaded returns the same handle, so repeated calls add
// no second copy. Both failures reach Python as ImportError.
void* Factory(const std::string& library, const char* name) {
    // RTLD_NOW resolves every symbol here, so a plug-in with an undefined function fails at
    // loading and not at its first call. RTLD_LOCAL keeps its symbols from being used by libraries
    // loaded later.
    void* handle = dlopen((OstrelFolder() + library).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw py::import_error("cannot load " + library + ": " + dlerror());
    void* factory = dlsym(handle, name);
    if (factory == nullptr) throw py::import_error(library + " has no " + name);
    return factory;  // the library stays loaded: the objects it makes live in it
}

using BusPtr = std::shared_ptr<I2CBus>;

// Runs the factory inside With, so the owner of the bus stays open meanwhile, then hands the
// driver to a Backplane that owns it. The interpreter lock is released only around With and is
// held again when the wrapper is registered.
std::shared_ptr<Backplane> MakeBackplane(const BusPtr& bus, const char* library, const char* name) {
    auto factory = reinterpret_cast<GetPlenkFunction>(Factory(library, name));
    IPlenk* driver = nullptr;
    {
        GilReleased release;
        bus->With([&](II2CMaster& master) { driver = factory(&master); });
    }
    auto backplane = std::make_shared<Backplane>(bus, driver);
    // The bus stores a weak pointer, so this does not prolong the wrapper's life; it lets the
    // owner close the driver before the master it points to goes away.
    bus->Adopt(backplane);
    return backplane;
}

// Takes the same path as MakeBackplane, but this factory also receives a logger, made anew for
// each supply.
std::shared_ptr<HVSupply> MakeSupply(const BusPtr& bus, const char* library, const char* name) {
    auto factory = reinterpret_cast<GetHVFunction>(Factory(library, name));
    IHV* driver = nullptr;
    {
        GilReleased release;
        bus->With([&](II2CMaster& master) { driver = factory(&master, new velor::LoggerImpl()); });
    }
    auto supply = std::make_shared<HVSupply>(bus, driver);
    bus->Adopt(supply);
    return supply;
}

// Copies the data into a new Python object, so the interpreter lock must be held: callers leave
// their GilReleased scope first. An empty vector gives empty bytes.
py::bytes Bytes(const std::vector<uint8_t>& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

void BindMaster(py::module_& m) {
    py::class_<I2CBus, BusPtr>(m, "I2CMaster",
                               "An I2C master: the module's own bus, or a backplane's. 7-bit "
                               "addresses; failures raise the master's exception.")
        .def(
            "write",
            [](I2CBus& bus, uint8_t address, const py::bytes& data) {
                // Copied while the interpreter lock is held, because the bytes object must not be
                // touched after the release below.
                const std::string out = data;
                GilReleased release;
                bus.With([&](II2CMaster& master) {
                    master.Write(address, reinterpret_cast<const uint8_t*>(out.data()), out.size());
                });
            },
            py::arg("address"), py::arg("data"), "Writes `data` to the device at `address`.")
        .def(
            "read",
            [](I2CBus& bus, uint8_t address, size_t size) {
                std::vector<uint8_t> in(size);
                {
                    // The scope takes the lock back before Bytes creates a Python object, and also
                    // when Read throws, before pybind11 translates the exception.
                    GilReleased release;
                    bus.With([&](II2CMaster& master) { master.Read(address, in.data(), size); });
                }
                return Bytes(in);
            },
            py::arg("address"), py::arg("size"), "Reads `size` bytes from the device.")
        .def(
            "write_read",
            [](I2CBus& bus, uint8_t address, const py::bytes& data, size_t size) {
                const std::string out = data;
                std::vector<uint8_t> in(size);
                {
                    GilReleased release;
                    bus.With([&](II2CMaster& master) {
                        // Both halves go out as one transaction. A separate Write and Read would
                        // let another thread's transfer in between.
                        master.WriteRead(address, reinterpret_cast<const uint8_t*>(out.data()),
                                         out.size(), in.data(), size);
                    });
                }
                return Bytes(in);
            },
            py::arg("address"), py::arg("data"), py::arg("size"),
            "Writes `data`, then reads `size` bytes after a repeated start.");
}

void BindBackplane(py::module_& m) {
    using B = Backplane;
    py::class_<B, std::shared_ptr<B>>(m, "Backplane",
                                      "A backplane board driver (IPlenk) on an I2C master.")
        .def(
            "get_i2c_master",
            [](std::shared_ptr<B> b) { return BusPtr(std::make_shared<BackplaneBus>(b)); },
            "The backplane's own I2C bus, for the HV supply behind it.")
        .def(
            "get_firmware_version",
            [](B& b) {
                uint32_t v = 0;
                // Call takes a function returning void, so the result leaves through a captured
                // variable; that is valid because Call runs the function before it returns.
                b.Call([&](IPlenk& p) { v = p.GetFirmwareVersion(); });
                return v;
            },
            "Version word of the backplane's firmware.")
        .def(
            "update_firmware",
            [](B& b, const std::string& file) {
                b.Call([&](IPlenk& p) { p.UpdateFirmware(file.c_str()); });
            },
            py::arg("filename"), "Writes `filename` into the backplane's on-chip flash.")
        .def(
            "get_update_firmware_progress",
            [](B& b) {
                float v = 0;
                // Query takes only the backplane's lifetime lock. Call would wait for the lock
                // that update_firmware holds until the update ends, so the progress would arrive
                // only once it was over.
                b.Query([&](IPlenk& p) { v = p.GetUpdateFirmwareProgress(); });
                return v;
            },
            "Percent of the update's current stage; callable from another thread.")
        .def(
            "get_update_firmware_status",
            [](B& b) {
                std::string s;
                b.Query([&](IPlenk& p) { s = p.GetUpdateFirmwareStatus(); });
                return s;
            },
            "Text of the update's current stage.")
        .def("write_control_b1", [](B& b) { b.Call([](IPlenk& p) { p.WriteControlB1(); }); })
        .def("write_control_a1", [](B& b) { b.Call([](IPlenk& p) { p.WriteControlA1(); }); })
        .def("write_control_b2", [](B& b) { b.Call([](IPlenk& p) { p.WriteControlB2(); }); })
        .def("write_control_a2", [](B& b) { b.Call([](IPlenk& p) { p.WriteControlA2(); }); })
        .def(
            "dump_flash",
            [](B& b, int sector, const std::string& file) {
                b.Call([&](IPlenk& p) { p.DumpFlash(sector, file.c_str()); });
            },
            py::arg("sector"), py::arg("filename"), "Writes flash `sector` into `filename`.")
        .def("close", &B::Close, "Deletes the driver (and every HV supply on its bus).")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](B& b, py::args) { b.Close(); });
}

// Turns a getter of IHV into a function for pybind11, with R deduced from the member pointer. The
// returned lambda keeps the pointer by value, so it can outlive this call.
template <class R>
auto Hv(R (IHV::*method)()) {
    return [method](HVSupply& s) {
        R value{};
        s.Call([&](IHV& hv) { value = (hv.*method)(); });
        return value;
    };
}

void BindSupply(py::module_& m) {
    using S = HVSupply;
    // `__exit__` closes the supply and returns None, so an exception raised in the with block
    // still propagates. Close can run again afterwards, since resetting an empty driver does
    // nothing.
    py::class_<S, std::shared_ptr<S>>(m, "HVSupply",
                                      "An HV transmit supply driver (IHV) with rails HVP and HVM.")
        .def(
            "set_voltage",
            [](S& s, uint8_t volts) { s.Call([&](IHV& hv) { hv.SetVoltage(volts); }); },
            py::arg("voltage"), "Sets both rails to `voltage` volts.")
        .def("get_voltage", Hv(&IHV::GetVoltage), "The voltage set, volts.")
        .def("get_measured_hvp_voltage", Hv(&IHV::GetMeasuredHVPVoltage), "HVP as measured, volts.")
        .def("get_measured_hvm_voltage", Hv(&IHV::GetMeasuredHVMVoltage), "HVM as measured, volts.")
        .def(
            "enable_hv", [](S& s) { s.Call([](IHV& hv) { hv.EnableHV(); }); }, "Turns HV on.")
        .def(
            "disable_hv", [](S& s) { s.Call([](IHV& hv) { hv.DisableHV(); }); }, "Turns HV off.")
        .def("close", &S::Close, "Deletes the driver.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](S& s, py::args) { s.Close(); });
}

}  // namespace

// The classes are registered before the functions that use them, because pybind11 writes each
// docstring signature at definition time and would otherwise show raw C++ type names.
void BindPlugins(py::module_& m) {
    BindMaster(m);
    BindBackplane(m);
    BindSupply(m);
    m.def(
         "get_plenkit",
         [](const BusPtr& bus) { return MakeBackplane(bus, "libPlenkit.so.1", "GetPlenkit"); },
         py::arg("master"), "The light backplane's driver (libPlenkit) on `master`.")
        .def(
            "get_plenkor",
            [](const BusPtr& bus) { return MakeBackplane(bus, "libPlenkor.so.1", "GetPlenkor"); },
            py::arg("master"), "The full backplane's driver (libPlenkor) on `master`.")
        .def(
            "get_voltrim",
            [](const BusPtr& bus) { return MakeSupply(bus, "libVoltrim.so.1", "GetVoltrim"); },
            py::arg("master"), "The potentiometer HV supply's driver (libVoltrim) on `master`.")
        .def(
            "get_ampora",
            [](const BusPtr& bus) { return MakeSupply(bus, "libAmpora.so.1", "GetAmpora"); },
            py::arg("master"), "The controller HV supply's driver (libAmpora) on `master`.");
}

}  // namespace ostrelpy
