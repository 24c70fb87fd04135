// The analog front ends' receive chain and time-gain compensation.
#include <pybind11/stl.h>

#include "Bindings.h"

namespace py = pybind11;

namespace ostrelpy {

// Methods whose arguments Python can pass as they are go through Op with the member pointer. The
// others need a lambda, because the driver takes its codes in types of their own while Python
// passes plain integers and booleans.
void BindFrontEnd(Module& m) {
    m.def("set_pga_gain", Op(&IOstrel::SetPGAGain), py::arg("gain"),
          "PGA gain code of both analog front ends.")
        .def(
            "set_lpf_cutoff",
            [](ModuleHandle& h, uint32_t code) {
                h.Call([&](IOstrel& o) { o.SetLPFCutoff(LPFCutoff{code}); });
            },
            py::arg("cutoff"), "Low-pass filter code: 0 to 14 cutoff, 15 bypass.")
        .def(
            "set_active_termination",
            [](ModuleHandle& h, bool enable, uint32_t code) {
                h.Call([&](IOstrel& o) {
                    // The switch and the code travel in one driver call, and the code is passed on
                    // even when the switch is off. For example, (True, 2) arrives as enable 1 and
                    // code 2.
                    o.SetActiveTermination(ActiveTerminationEnable{enable ? 1u : 0u},
                                           ActiveTermination{code});
                });
            },
            py::arg("enable"), py::arg("termination"),
            "Active termination on or off, and its code (0 to 3).")
        .def(
            "set_lna_gain",
            [](ModuleHandle& h, uint32_t code) {
                h.Call([&](IOstrel& o) { o.SetLNAGain(LNAGain{code}); });
            },
            py::arg("gain"), "LNA gain code (0 to 3).")
        .def(
            "set_dtgc",
            [](ModuleHandle& h, bool enable, uint32_t code) {
                h.Call([&](IOstrel& o) {
                    // The same pattern as the termination: (False, 3) arrives as enable 0 and
                    // attenuation code 3.
                    o.SetDTGC(DTGCEnable{enable ? 1u : 0u}, DTGCAttenuation{code});
                });
            },
            py::arg("enable"), py::arg("attenuation"),
            "Digital TGC on or off, and its attenuation code (0 to 7).")
        .def("tgc_enable", Op(&IOstrel::TGCEnable), "Turns time-gain compensation on.")
        .def("tgc_disable", Op(&IOstrel::TGCDisable), "Turns time-gain compensation off.")
        .def(
            "tgc_set_samples",
            [](ModuleHandle& h, const std::vector<float>& samples) {
                // pybind11/stl.h has already copied the Python sequence into a vector of floats,
                // so the driver reads no Python object here. [0.0, 0.5, 1.0] arrives as three
                // samples. The second argument is fixed at 0 and is not offered to Python.
                h.Call([&](IOstrel& o) { o.TGCSetSamples(samples, 0); });
            },
            py::arg("samples"), "Loads the TGC curve, one gain sample per entry.")
        .def("enable_test_patterns", Op(&IOstrel::EnableTestPatterns),
             "The analog front ends send their test ramp instead of echoes.")
        .def("disable_test_patterns", Op(&IOstrel::DisableTestPatterns),
             "The analog front ends send echoes again.")
        .def("sync_test_patterns", Op(&IOstrel::SyncTestPatterns),
             "Restarts the test ramps of both front ends together.");
}

}  // namespace ostrelpy
