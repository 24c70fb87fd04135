/*
 * Turns C++ exceptions of the driver libraries into Python exceptions. RegisterErrors creates the
 * Python classes, keeps them in namespace-level pointers and then installs Translate, which
 * pybind11 runs when a bound call throws. A class is found by position: its index in a name list
 * must equal the index used in the matching catch clause. A failed TX update that arrives as a
 * status text skips Translate and raises its class directly. Both routes need RegisterErrors to
 * have run.
 */
#include "Errors.h"

#include <string>
#include <utility>
#include <vector>

#include "OstrelExceptions.h"
#include "PlenkExceptions.h"
#include "firmware/LatticeRemoteUpdate.h"

namespace py = pybind11;

namespace ostrelpy {

namespace {

// The Python classes live as long as the process: the translator may run until the very end.
PyObject* driverError = nullptr;
PyObject* txUpdateFailed = nullptr;

// One array per C++ namespace. Adding a class means changing four places together: the array size
// here, the name list, the loop bound in RegisterErrors and a catch clause with the same index.
struct Classes {
    PyObject* velor[2];
    PyObject* kaldo[14];
    PyObject* plenkit[4];
    PyObject* plenk[4];
};
// Kept at namespace level because pybind11 takes the translator as a plain function pointer, which
// can carry no state.
Classes classes{};

// `name` is prefixed with the module's own name because CPython demands the form module.class:
// I2CException in a submodule ostrel.plenk becomes ostrel.plenk.I2CException.
PyObject* NewClass(py::module_& scope, const char* name, PyObject* base, const char* doc) {
    const std::string qualified = std::string(py::str(scope.attr("__name__"))) + "." + name;
    PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    if (cls == nullptr) throw py::error_already_set();
    scope.add_object(name, py::handle(cls));  // add_object takes a new reference
    Py_INCREF(cls);
    return cls;
}

// driverError must be set before the first call: with a null base CPython would derive the class
// from plain Exception, and `except DriverError` would miss it.
PyObject* DriverClass(py::module_& scope, const char* name) {
    const std::string doc = std::string("The driver's ") + name + ", message unchanged.";
    return NewClass(scope, name, driverError, doc.c_str());
}

void Raise(PyObject* cls, const std::exception& e) {
    PyErr_SetString(cls, e.what());
}

// Catches by the driver's class and raises the Python class of the same name.
void Translate(std::exception_ptr error) {
    using namespace velor;
    using namespace kaldo;
    const Classes& c = classes;
    // The first matching clause wins, so a class derived from another one listed must stand above
    // it.
    try {
        std::rethrow_exception(error);
    } catch (const OstrelException& e) {
        Raise(c.velor[0], e);
    } catch (const InvalidVersionException& e) {
        Raise(c.velor[1], e);
    } catch (const PCIDeviceException& e) {
        Raise(c.kaldo[0], e);
    } catch (const SPIException& e) {
        Raise(c.kaldo[1], e);
    } catch (const AFE58JD18Exception& e) {
        Raise(c.kaldo[2], e);
    } catch (const LMK04821Exception& e) {
        Raise(c.kaldo[3], e);
    } catch (const TGCControlException& e) {
        Raise(c.kaldo[4], e);
    } catch (const TXSubsystemException& e) {
        Raise(c.kaldo[5], e);
    } catch (const ValidationException& e) {
        Raise(c.kaldo[6], e);
    } catch (const JESD204BException& e) {
        Raise(c.kaldo[7], e);
    } catch (const MSGDMAException& e) {
        Raise(c.kaldo[8], e);
    } catch (const PCIDMAException& e) {
        Raise(c.kaldo[9], e);
    } catch (const kaldo::I2CException& e) {
        Raise(c.kaldo[10], e);
    } catch (const UCDException& e) {
        Raise(c.kaldo[11], e);
    } catch (const EpcqControllerException& e) {
        Raise(c.kaldo[12], e);
    } catch (const LatticeRemoteUpdate::LatticeRemoteUpdateException& e) {
        Raise(c.kaldo[13], e);
    } catch (const plenkit::PlenkitException& e) {
        Raise(c.plenkit[0], e);
    } catch (const plenkit::I2CException& e) {
        // I2CException exists in three namespaces; this one becomes plenkit[1], a different Python
        // class from kaldo[10] and plenk[1], with only DriverError and its bases in common.
        Raise(c.plenkit[1], e);
    } catch (const plenkit::OnChipFlashException& e) {
        Raise(c.plenkit[2], e);
    } catch (const plenkit::OnChipFlashCsrException& e) {
        Raise(c.plenkit[3], e);
    } catch (const plenk::PlenkException& e) {
        Raise(c.plenk[0], e);
    } catch (const plenk::I2CException& e) {
        Raise(c.plenk[1], e);
    } catch (const plenk::OnChipFlashException& e) {
        Raise(c.plenk[2], e);
    } catch (const plenk::OnChipFlashCsrException& e) {
        Raise(c.plenk[3], e);
    }
    // Anything else goes on to pybind11's own translations (RuntimeError, ValueError, ...).
}

}  // namespace

void RegisterErrors(py::module_& module) {
    driverError = NewClass(module, "DriverError", PyExc_RuntimeError,
                           "Base of every failure reported by the driver libraries.");
    txUpdateFailed = NewClass(module, "TxFirmwareUpdateFailed", driverError,
                              "The TX FPGA update ended in failure; the message is its status.");
    const char* velorNames[] = {"OstrelException", "InvalidVersionException"};
    const char* kaldoNames[] = {"PCIDeviceException",
                                "SPIException",
                                "AFE58JD18Exception",
                                "LMK04821Exception",
                                "TGCControlException",
                                "TXSubsystemException",
                                "ValidationException",
                                "JESD204BException",
                                "MSGDMAException",
                                "PCIDMAException",
                                "I2CException",
                                "UCDException",
                                "EpcqControllerException",
                                "LatticeRemoteUpdateException"};
    for (int i = 0; i < 2; ++i) classes.velor[i] = DriverClass(module, velorNames[i]);
    for (int i = 0; i < 14; ++i) classes.kaldo[i] = DriverClass(module, kaldoNames[i]);
    py::module_ plenkit = module.def_submodule("plenkit", "Errors of the light backplane driver.");
    py::module_ plenk = module.def_submodule("plenk", "Errors of the full backplane driver.");
    const char* lightNames[] = {"PlenkitException", "I2CException", "OnChipFlashException",
                                "OnChipFlashCsrException"};
    const char* fullNames[] = {"PlenkException", "I2CException", "OnChipFlashException",
                               "OnChipFlashCsrException"};
    for (int i = 0; i < 4; ++i) classes.plenkit[i] = DriverClass(plenkit, lightNames[i]);
    for (int i = 0; i < 4; ++i) classes.plenk[i] = DriverClass(plenk, fullNames[i]);
    // Last, so that no class pointer is still null when Translate runs. pybind11 tries the newest
    // translator first, so these classes win over its general mapping of std::exception to
    // RuntimeError.
    py::register_exception_translator(&Translate);
}

// The interpreter lock must be held: error_already_set takes over the error pending in the
// interpreter, and pybind11 restores it when the throw reaches the binding.
void ThrowTxFirmwareUpdateFailed(const char* status) {
    PyErr_SetString(txUpdateFailed, status);
    throw py::error_already_set();
}

}  // namespace ostrelpy
