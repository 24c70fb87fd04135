// Identity, temperatures, the power sequencer monitor and bring-up.
#include <pybind11/stl.h>

#include "Bindings.h"

namespace py = pybind11;

namespace ostrelpy {

namespace {

// The sequencer's blocks as Python bytes.
template <class... A>
auto Block(std::vector<uint8_t> (IOstrel::*method)(A...)) {
    // The member pointer is captured by value because the returned lambda outlives this call. The
    // pack A covers both shapes of block: it is empty for GetUCDBlockD7 and holds the rail for
    // GetUCDRailBlockF3.
    return [method](ModuleHandle& handle, A... args) {
        std::vector<uint8_t> block = handle.Call([&](IOstrel& m) { return (m.*method)(args...); });
        // The Python object is built after the driver call has returned, since Call runs with the
        // interpreter lock released and creating bytes needs it. The data is copied, so the vector
        // may go away. Returned directly, the vector would reach Python as a list of integers;
        // this way a 6-byte block arrives as a bytes object of length 6.
        return py::bytes(reinterpret_cast<const char*>(block.data()), block.size());
    };
}

}  // namespace

// Scalar readings and commands are bound with Op, the sequencer's raw blocks with Block. The alias
// at the end must stay after the chain, because it reads an attribute that has to exist by then;
// both spellings then name the same function object.
void BindIdentity(Module& m) {
    // Each def returns the class, which is what lets the calls chain. The names given with py::arg
    // are part of the Python interface: renaming "rail" or "step" breaks callers that pass them by
    // keyword. pybind11 also wants one py::arg for each argument after the module itself, or none
    // at all, so a changed driver signature has to be followed here. For the TX clock, range 1
    // means 65 MHz and range 2 means 130 MHz.
    m.def("get_id", Op(&IOstrel::GetID), "Slot ID of the board on the backplane (0 to 7).")
        .def("get_firmware_version", Op(&IOstrel::GetFirmwareVersion),
             "Version word of the main FPGA's firmware.")
        .def("get_tx_firmware_version", Op(&IOstrel::GetTxFirmwareVersion),
             "Version word of the four TX FPGAs (one high nibble each); 0 until bring-up step 4 "
             "has started the transmit path.")
        .def("get_fpga_temperature", Op(&IOstrel::GetFpgaTemperature),
             "Main FPGA temperature, degrees Celsius.")
        .def("clear_ucd_faults", Op(&IOstrel::ClearUCDFaults),
             "Clears the power sequencer's latched faults.")
        .def("get_ucd_status_word", Op(&IOstrel::GetUCDStatusWord),
             "The power sequencer's STATUS_WORD.")
        .def("get_ucd_status_byte", Op(&IOstrel::GetUCDStatusByte),
             "The power sequencer's STATUS_BYTE.")
        .def("get_ucd_temperature1", Op(&IOstrel::GetUCDTemperature1),
             "Power sequencer temperature sensor 1, degrees Celsius.")
        .def("get_ucd_temperature2", Op(&IOstrel::GetUCDTemperature2),
             "Power sequencer temperature sensor 2, degrees Celsius.")
        .def("get_ucd_voltage", Op(&IOstrel::GetUCDVoltage), py::arg("rail"),
             "Output voltage of `rail` (0 to 23), volts.")
        .def("get_ucd_current", Op(&IOstrel::GetUCDCurrent), py::arg("rail"),
             "Output current of `rail`, amperes.")
        .def("get_ucd_voltage_status", Op(&IOstrel::GetUCDVoltageStatus), py::arg("rail"),
             "STATUS_VOUT of `rail`.")
        .def("get_ucd_current_status", Op(&IOstrel::GetUCDCurrentStatus), py::arg("rail"),
             "STATUS_IOUT of `rail`.")
        .def("get_ucd_cml_status", Op(&IOstrel::GetUCDCmlStatus), py::arg("rail"),
             "STATUS_CML read on the page of `rail`.")
        .def("get_ucd_rail_block_f3", Block(&IOstrel::GetUCDRailBlockF3), py::arg("rail"),
             "Block 0xF3 of `rail` (6 bytes).")
        .def("get_ucd_block_d7", Block(&IOstrel::GetUCDBlockD7), "Block 0xD7 (9 bytes).")
        .def("get_ucd_block_b5", Block(&IOstrel::GetUCDBlockB5),
             "Block 0xB5, the fault log (22 bytes).")
        .def("clear_ucd_block_b5", Op(&IOstrel::ClearUCDBlockB5), "Clears block 0xB5.")
        .def("get_ucd_block_ea", Block(&IOstrel::GetUCDBlockEA), "Block 0xEA (29 bytes).")
        .def("clear_ucd_block_ea", Op(&IOstrel::ClearUCDBlockEA), "Clears block 0xEA.")
        .def("get_ucd_flag_ea", Op(&IOstrel::GetUCDFlagEA), "The flag of block 0xEA.")
        .def("is_powereddown", Op(&IOstrel::IsPowereddown),
             "Whether the power-down watchdog has powered the board down.")
        .def("initialize", Op(&IOstrel::Initialize), py::arg("step"),
             "Runs bring-up step `step` (1 to 4) only; a host runs steps 1 to 4 in order.")
        .def("synchronize", Op(&IOstrel::Synchronize), "Sends SYSREF to the converters again.")
        .def("check_firmware_version", Op(&IOstrel::CheckFirmwareVersion),
             "Tests the main and TX firmware versions; raises InvalidVersionException.")
        .def("set_tx_frequency_range", Op(&IOstrel::SetTxFrequencyRange), py::arg("range"),
             "TX clock range: 1 or 2 (65 MHz times the range).")
        .def("get_tx_frequency_range", Op(&IOstrel::GetTxFrequencyRange), "TX clock range in use.");
    // The interface's own spellings are kept above, so that the C++ documentation finds them;
    // these are the spellings a reader expects.
    m.attr("is_powered_down") = m.attr("is_powereddown");
}

}  // namespace ostrelpy
