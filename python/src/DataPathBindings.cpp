// Receive and transfer scheduling, host buffers and the interrupts' events. Callbacks of the
// driver run on the platform's interrupt thread; the ones registered here only count (Events), so
// the interrupt thread never waits for the Python interpreter.
#include <pybind11/stl.h>

#include <optional>

#include "Bindings.h"

namespace py = pybind11;

namespace ostrelpy {

namespace {

// Makes a driver callback out of one of the Events counting methods. The shared_ptr is captured by
// value, so the Events object lives as long as the driver keeps the callback, whatever its other
// owners do. No Python object is captured, so the callback can run and be destroyed without the
// interpreter lock.
IOstrel::Callback Counter(const std::shared_ptr<Events>& events, void (Events::*count)()) {
    // shared_ptr has no ->* operator, hence the raw pointer from get().
    return [events, count] { (events.get()->*count)(); };
}

// Operations whose arguments pass through unchanged use Op. Those that take a callback have a
// lambda of their own, which keeps the callback out of the Python signature, so no Python function
// ends up on the interrupt thread.
void BindScheduling(Module& m) {
    m.def(
         "schedule_receive",
         [](ModuleHandle& h, size_t firing, size_t address, size_t length, uint32_t start,
            uint32_t decimation, size_t rxMapId, bool notify) {
             // Without `notify` the driver is handed a default-constructed callback, so this entry
             // adds nothing to events().receives.
             IOstrel::Callback done;
             if (notify) done = Counter(h.GetEvents(), &Events::Receive);
             h.Call([&](IOstrel& o) {
                 o.ScheduleReceive(firing, address, length, start, decimation, rxMapId, done);
             });
         },
         py::arg("firing"), py::arg("address"), py::arg("length"), py::arg("start"),
         py::arg("decimation"), py::arg("rx_map_id"), py::arg("notify") = false,
         R"(Sequencer entry `firing` receives `length` samples into DDR4 at byte `address`, from
sample `start`, every `decimation`-th sample, through RX map `rx_map_id`. With `notify` each
receive done counts in events().receives.)")
        .def("clear_scheduled_receive", Op(&IOstrel::ClearScheduledReceive),
             "Clears the receive fields of every sequencer entry.")
        .def(
            "schedule_transfer_rx_buffer_to_host",
            [](ModuleHandle& h, size_t firing, size_t idx, bool notify) {
                // The same pattern as in schedule_receive, but `notify` defaults to true here,
                // because callbacks are matched to interrupts by queue order and not by entry: one
                // entry that does not notify upsets the count of the whole ring.
                IOstrel::Callback done;
                if (notify) done = Counter(h.GetEvents(), &Events::Transfer);
                h.Call([&](IOstrel& o) { o.ScheduleTransferRXBufferToHost(firing, idx, done); });
            },
            py::arg("firing"), py::arg("idx"), py::arg("notify") = true,
            R"(Sequencer entry `firing` replays transfer program `idx` after its receive. With
`notify` a transfer done counts in events().transfers. Every entry's transfer interrupts, and
each interrupt runs the next callback registered (the driver's queue), so a ring counts right
only when every entry notifies.)")
        .def("mark_entries_as_ready_for_receive", Op(&IOstrel::MarkEntriesAsReadyForReceive),
             py::arg("start_entry"), py::arg("stop_entry"),
             "Entries `start_entry` to `stop_entry` may receive.")
        .def("mark_entries_as_ready_for_transfer", Op(&IOstrel::MarkEntriesAsReadyForTransfer),
             py::arg("start_entry"), py::arg("stop_entry"),
             "Entries `start_entry` to `stop_entry` may transfer.")
        .def(
            "register_receive_overflow_callback",
            [](ModuleHandle& h) {
                // The callback stays with the driver until reset_callbacks drops it; register
                // again after a reset, or events().receive_overflows stops moving.
                auto count = Counter(h.GetEvents(), &Events::ReceiveOverflow);
                h.Call([&](IOstrel& o) { o.RegisterReceiveOverflowCallback(count); });
            },
            "Counts receive overflows in events().receive_overflows.")
        .def(
            "register_transfer_overflow_callback",
            [](ModuleHandle& h) {
                auto count = Counter(h.GetEvents(), &Events::TransferOverflow);
                h.Call([&](IOstrel& o) { o.RegisterTransferOverflowCallback(count); });
            },
            "Counts transfer overflows in events().transfer_overflows.")
        .def("enable_wait_on_receive_overflow", Op(&IOstrel::EnableWaitOnReceiveOverflow),
             "The sequencer waits rather than receive into an entry not yet synced.")
        .def("enable_wait_on_transfer_overflow", Op(&IOstrel::EnableWaitOnTransferOverflow),
             "The sequencer waits rather than transfer into a buffer not yet synced.")
        .def("sync_receive", Op(&IOstrel::SyncReceive),
             "The host is done with the oldest receive: its DDR4 entry is free again.")
        .def("sync_transfer", Op(&IOstrel::SyncTransfer),
             "The host is done with the oldest transfer: its host buffer is free again.")
        .def("reset_callbacks", Op(&IOstrel::ResetCallbacks),
             "Drops every callback and reinstalls the interrupt handler.")
        .def("wait_for_pending_transfers", Op(&IOstrel::WaitForPendingTransfers),
             "Waits until the DMA engine's write FIFO is empty; False when nothing is pending.")
        .def("disable_interrupts", Op(&IOstrel::DisableInterrupts), "Masks the board's interrupt.")
        .def("enable_interrupts", Op(&IOstrel::EnableInterrupts), "Unmasks the board's interrupt.");
}

// Transfers name a DMA buffer, a byte range of it and a DDR4 address. The buffer must be locked
// on this module: the board may write into it until it is released.
void BindTransfers(Module& m) {
    m.def(
         "transfer_rx_buffer_to_host",
         [](ModuleHandle& h, const DmaBuffer& b, py::object length, size_t src, size_t offset) {
             // Comes before the range is worked out, so a buffer this module has not locked is
             // refused before its address can reach the driver.
             h.CheckLocked(b);
             // `length` is a Python object so that it can be None, yet it has no default and must
             // be given. With offset 4096 in a buffer of 1048576 bytes, None yields r.length
             // 1044480, and r.address lies 4096 bytes past the buffer's start.
             const ByteRange r = Range(b, offset, length);
             // The three methods that direct the board at host memory go through Prepare, which
             // receives the buffer and the range's start beside the driver call. Plain Call would
             // pass on no link to the buffer that release_dma_buffer later gives back.
             h.Prepare(b, r.address, [&](IOstrel& o) {
                 o.TransferRXBufferToHost(r.address, r.length, src, false);
             });
         },
         py::arg("buffer"), py::arg("length"), py::arg("src_address"), py::arg("offset") = 0,
         "Copies `length` bytes (None: to the buffer's end) of DDR4 at `src_address` into "
         "`buffer` at `offset`, now.")
        .def(
            "release_host_buffer",
            [](ModuleHandle& h, const DmaBuffer& b, py::object length, size_t src, size_t offset) {
                h.CheckLocked(b);
                const ByteRange r = Range(b, offset, length);
                // Takes the same buffer, length, source and offset as prepare_host_buffer, so a
                // range can be handed back with the arguments that prepared it. Nothing new is
                // prepared, hence Call.
                h.Call([&](IOstrel& o) { o.ReleaseHostBuffer(r.address, r.length, src); });
            },
            py::arg("buffer"), py::arg("length"), py::arg("src_address"), py::arg("offset") = 0,
            "Gives a prepared host buffer range back to the board after use.")
        .def(
            "prepare_transfer_rx_buffer_to_host",
            [](ModuleHandle& h, size_t idx, const DmaBuffer& b, py::object length, size_t src,
               size_t offset) {
                h.CheckLocked(b);
                const ByteRange r = Range(b, offset, length);
                // `idx` ties this to the sequencer: schedule_transfer_rx_buffer_to_host names the
                // same number to have the program replayed, so the program must be built before an
                // entry runs it.
                h.Prepare(b, r.address, [&](IOstrel& o) {
                    o.PrepareTransferRXBufferToHost(idx, r.address, r.length, src, false);
                });
            },
            py::arg("idx"), py::arg("buffer"), py::arg("length"), py::arg("src_address"),
            py::arg("offset") = 0,
            "Builds transfer program `idx`: `length` bytes of DDR4 at `src_address` into "
            "`buffer` at `offset`.")
        .def(
            "prepare_host_buffer",
            [](ModuleHandle& h, const DmaBuffer& b, py::object length, size_t src, size_t offset) {
                h.CheckLocked(b);
                const ByteRange r = Range(b, offset, length);
                h.Prepare(b, r.address, [&](IOstrel& o) {
                    o.PrepareHostBuffer(r.address, r.length, src, false);
                });
            },
            py::arg("buffer"), py::arg("length"), py::arg("src_address"), py::arg("offset") = 0,
            "Prepares a host buffer range for transfers from DDR4 at `src_address`.")
        .def("lock_dma_buffer", &ModuleHandle::Lock, py::arg("buffer"),
             "Locks `buffer` for the board's DMA engine.")
        .def("release_dma_buffer", &ModuleHandle::Release, py::arg("buffer"),
             "Gives `buffer` back with every transfer prepared into it: the board never writes "
             "into it again. Its views turn read-only when no module holds it any more.")
        .def_property_readonly("locked_buffers", &ModuleHandle::LockedCount,
                               "Number of DMA buffers this module holds locked.");
}

// EventCounts is registered ahead of events(), which lets pybind11 show the Python class name in
// that method's signature.
void BindEvents(py::module_& scope, Module& m) {
    py::class_<EventCounts>(scope, "EventCounts", "What the board's interrupts reported so far.")
        .def_readonly("transfers", &EventCounts::transfers)
        .def_readonly("receives", &EventCounts::receives)
        .def_readonly("receive_overflows", &EventCounts::receiveOverflows)
        .def_readonly("transfer_overflows", &EventCounts::transferOverflows)
        .def("__repr__", [](const EventCounts& c) {
            return py::str(
                       "EventCounts(transfers={}, receives={}, receive_overflows={}, "
                       "transfer_overflows={})")
                .format(c.transfers, c.receives, c.receiveOverflows, c.transferOverflows);
        });
    // Returns a copy taken under the Events mutex: the four numbers belong to one moment and do
    // not move afterwards, so a polling script has to call events() again.
    m.def(
         "events", [](ModuleHandle& h) { return h.GetEvents()->Snapshot(); },
         "Counts of the events the board reported since the module was opened.")
        .def(
            "wait_for",
            [](ModuleHandle& h, std::optional<uint64_t> transfers, std::optional<uint64_t> receives,
               std::optional<double> timeout) {
                // The predicate borrows both thresholds by reference and so must not be kept
                // beyond this call. It compares plain C++ integers, which lets it run while the
                // interpreter lock is released.
                return h.Wait(
                    [&](const EventCounts& c) {
                        // A threshold left at None counts as met. Thresholds are totals since the
                        // module was opened, not increments: with 10 transfers counted, waiting
                        // for 4 more takes transfers=14, while transfers=4 is met already. The
                        // test is >= because several interrupts may be counted between two checks,
                        // and a jump from 13 to 15 must still satisfy 14.
                        return (!transfers || c.transfers >= *transfers) &&
                               (!receives || c.receives >= *receives);
                    },
                    timeout);
            },
            py::kw_only(), py::arg("transfers") = py::none(), py::arg("receives") = py::none(),
            py::arg("timeout") = py::none(),
            R"(Waits until events() counts at least `transfers` transfers and `receives`
receives, for at most `timeout` seconds (None: no limit). Returns whether they were reached.
The interpreter lock is released meanwhile; Ctrl-C raises KeyboardInterrupt here.)");
}

}  // namespace

// `scope` goes to BindEvents alone, since EventCounts is a class of the Python module while the
// rest are methods of `m`.
void BindDataPath(py::module_& scope, Module& m) {
    BindScheduling(m);
    BindTransfers(m);
    BindEvents(scope, m);
}

}  // namespace ostrelpy
