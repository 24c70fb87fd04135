// ostrel_simstate: what the simulated bus and boards know, for the Python tests to check the
// driver's effects independently of the package (buffers still locked, the sequencer still
// firing). Import it only after the first open: importing loads the simulated bus, and the
// package refuses the simulator's settings once it is loaded.
#include <pybind11/pybind11.h>

#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

namespace py = pybind11;

PYBIND11_MODULE(ostrel_simstate, m) {
    m.def(
        "locked_buffers", [] { return sim::Bus::Instance().LockedBuffers(); },
        "Host buffers locked for DMA on the simulated bus.");
    m.def(
        "locks_overlapping",
        [](uintptr_t address, size_t nbytes) {
            return sim::Bus::Instance().LocksOverlapping(reinterpret_cast<const void*>(address),
                                                         nbytes);
        },
        py::arg("address"), py::arg("nbytes"),
        "DMA locks on the simulated bus that cover any byte of [address, address + nbytes).");
    m.def(
        "descriptor_errors",
        [](size_t board) { return sim::Bus::Instance().GetBoard(board).PcieDmaDescriptorErrors(); },
        py::arg("board") = 0,
        "Descriptors the board's PCIe DMA engine refused since it was built.");
    m.def(
        "triggers", [](size_t board) { return sim::Bus::Instance().GetBoard(board).Triggers(); },
        py::arg("board") = 0, "Entries the board's sequencer fired since it was built.");
    m.def(
        "transfers", [](size_t board) { return sim::Bus::Instance().GetBoard(board).Transfers(); },
        py::arg("board") = 0, "Transfers into host memory since the board was built.");
}
