// Firings: transmit pulses, apertures, channel maps and receive timing.
#include <pybind11/stl.h>

#include "Bindings.h"

namespace py = pybind11;

namespace ostrelpy {

namespace {

// Turns an aperture setter taking a mask into a function pybind11 can bind. The setter is a
// template argument, so the returned lambda captures nothing, and the parameter types spelled out
// here pick the mask overload out of the two that share each aperture name.
template <void (IOstrel::*Method)(const std::bitset<128>&, uint16_t)>
auto ApertureMask() {
    return [](ModuleHandle& h, const py::object& aperture, uint16_t firing) {
        // Reads the Python object before the driver call starts, so the lambda below handles C++
        // values only, and an aperture that fails to convert never reaches the driver. The int 5
        // has bits 0 and 2 set and so selects elements 0 and 2.
        const std::bitset<128> bits = ToBitset<128>(aperture);
        // The brackets around o.*Method are needed, as a call binds tighter than .* does. The
        // setter's result is dropped, so Python gets None.
        h.Call([&](IOstrel& o) { (o.*Method)(bits, firing); });
    };
}

// The counterpart for a run of neighbouring elements: origin 32 and size 64 select elements 32 to
// 95. pybind11 raises TypeError for an origin or size that does not fit 8 bits, before the lambda
// runs.
template <void (IOstrel::*Method)(uint8_t, uint8_t, uint16_t)>
auto ApertureRange() {
    return [](ModuleHandle& h, uint8_t origin, uint8_t size, uint16_t firing) {
        h.Call([&](IOstrel& o) { (o.*Method)(origin, size, firing); });
    };
}

// Shared by the receive and transmit setters, so the wording has to hold for both.
constexpr const char* APERTURE_MASK =
    "Elements of `firing` as a 128-bit int (bit i: element i) or 128 truth values.";
constexpr const char* APERTURE_RANGE = "`size` elements of `firing` from element `origin`.";

}  // namespace

// Both forms of an aperture setter go under one Python name, and pybind11 picks by the arguments:
// two select the mask form, three the range form. Setters whose arguments need converting first
// get a lambda instead of Op.
void BindTransmit(Module& m) {
    m.def("initialize_tx", Op(&IOstrel::InitializeTX), "Starts the TX subsystem.")
        .def("set_number_of_firings", Op(&IOstrel::SetNumberOfFirings), py::arg("n_firings"),
             "Number of firings in the TX table (1 to 1024).")
        .def("set_tx_delay", Op(&IOstrel::SetTxDelay), py::arg("channel"), py::arg("value"),
             py::arg("firing"),
             "Transmit delay of `channel` (0 to 127) in `firing`, seconds; returns the delay "
             "programmed.")
        .def("set_tx_freqency", Op(&IOstrel::SetTxFreqency), py::arg("frequency"),
             py::arg("firing"),
             "Pulse frequency of `firing`, hertz; returns the frequency "
             "programmed.")
        .def("set_tx_half_periods", Op(&IOstrel::SetTxHalfPeriods), py::arg("nop"),
             py::arg("firing"), "Half periods of the pulse; returns the number used.")
        .def("set_tx_invert", Op(&IOstrel::SetTxInvert), py::arg("onoff"), py::arg("firing"),
             "Inverts the pulse of `firing` (1) or not (0).")
        .def("set_tx_cw", Op(&IOstrel::SetTxCw), py::arg("onoff"), py::arg("firing"),
             "Continuous wave for `firing` (1) or pulses (0).")
        .def("set_rx_aperture", ApertureMask<&IOstrel::SetRxAperture>(), py::arg("aperture"),
             py::arg("firing"), APERTURE_MASK)
        .def("set_rx_aperture", ApertureRange<&IOstrel::SetRxAperture>(), py::arg("origin"),
             py::arg("size"), py::arg("firing"), APERTURE_RANGE)
        .def("set_tx_aperture", ApertureMask<&IOstrel::SetTxAperture>(), py::arg("aperture"),
             py::arg("firing"), APERTURE_MASK)
        .def("set_tx_aperture", ApertureRange<&IOstrel::SetTxAperture>(), py::arg("origin"),
             py::arg("size"), py::arg("firing"), APERTURE_RANGE)
        .def(
            "set_active_channel_group",
            [](ModuleHandle& h, const py::object& group, uint16_t firing) {
                // Converted ahead of the driver call, as for the apertures, but to 16 bits.
                const std::bitset<16> bits = ToBitset<16>(group);
                h.Call([&](IOstrel& o) { o.SetActiveChannelGroup(bits, firing); });
            },
            py::arg("group"), py::arg("firing"),
            "Active channel groups of `firing`: a 16-bit int or 16 truth values.")
        .def("set_rx_time", Op(&IOstrel::SetRxTime), py::arg("time"), py::arg("firing"),
             "Receive duration of `firing`, seconds.")
        .def("set_rx_delay", Op(&IOstrel::SetRxDelay), py::arg("delay"), py::arg("firing"),
             "Receive start after the transmit of `firing`, seconds.")
        .def("enable_transmit", Op(&IOstrel::EnableTransmit), "Lets the pulsers fire.")
        .def(
            "set_rx_channel_mapping",
            [](ModuleHandle& h, const std::vector<uint8_t>& mapping, uint16_t id) {
                // pybind11 has already copied the Python sequence into the vector, refusing
                // entries outside 0 to 255. The capture is by reference, so the driver must be
                // done with the mapping when Call returns.
                h.Call([&](IOstrel& o) { o.SetRxChannelMapping(mapping, id); });
            },
            py::arg("mapping"), py::arg("rx_map_id"),
            "RX map `rx_map_id` (0 to 127): the aperture element each of the 32 receive "
            "channels takes.")
        .def("set_tx_channel_mapping", Op(&IOstrel::SetTxChannelMapping), py::arg("src_channel"),
             py::arg("dst_channel"), "Routes TX channel `src_channel` to pulser `dst_channel`.");
    // A second name for the same function object, not another binding. It has to follow the
    // definitions above, because it reads the attribute they create.
    m.attr("set_tx_frequency") = m.attr("set_tx_freqency");
}

// Registers the sequencer and trigger calls, which need no conversion of their own and so all go
// through Op. The order in which they are made is up to the Python caller.
void BindSequencer(Module& m) {
    // Each py::arg names the parameter at its position, so the names must stay in the order of the
    // driver method's parameters: in set_trigger, sync_req comes second and sync_mode last, after
    // idx.
    m.def("enable_sequencer", Op(&IOstrel::EnableSequencer), py::arg("flag"),
          "Enables the sequencer (stopping and resetting the RX DMA dispatcher first).")
        .def("trigger_start", Op(&IOstrel::TriggerStart), "Starts the triggers.")
        .def("trigger_stop", Op(&IOstrel::TriggerStop), "Stops the triggers.")
        .def("trigger_sync", Op(&IOstrel::TriggerSync), "Synchronises the trigger time base.")
        .def("set_n_triggers", Op(&IOstrel::SetNTriggers), py::arg("n"),
             "Number of sequencer entries in the ring.")
        .def("set_trigger", Op(&IOstrel::SetTrigger), py::arg("time_to_next_trigger"),
             py::arg("sync_req"), py::arg("idx"), py::arg("sync_mode"),
             "Trigger of entry `idx`: ticks of the sequencer's time base to the next trigger, "
             "and its synchronisation flags.")
        .def("sw_trigger", Op(&IOstrel::SWTrigger), "Software trigger strobe.")
        .def("sw_next_tx", Op(&IOstrel::SWNextTX), "Software strobe to the next firing.");
}

}  // namespace ostrelpy
