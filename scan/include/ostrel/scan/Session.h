#pragma once

// An acquisition session: frames of a programmed sequence through the driver's whole path.
//
// The sequencer runs the frame's firings by itself in a ring of `buffers` frames; each receive
// lands in DDR4, and the last receive of frame slot k replays transfer program k, which the PCIe
// DMA engine runs into host buffer k. The interrupt thread's transfer callback queues the slot;
// Next hands the host thread a copy of the oldest queued frame and gives its receives and its
// host buffer back to the board. The ring is the bounded queue: when the host falls behind, the
// board waits (wait on receive and transfer overflow) rather than overwrite a frame not yet
// taken, and counts the overflows.
//
// Hold is Next without the copy: the frame stays in its host buffer, which the board does not
// write again until HandBack gives it back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ostrel/scan/Export.h"
#include "ostrel/scan/Sequence.h"

class IOstrel;

namespace ostrel::scan {

struct SessionSettings {
    uint32_t buffers = 2;          // host buffers in the ring, 2 to 8
    uint32_t triggerPeriod = 100;  // sequencer ticks (microseconds) from one firing to the next
    // A session that has had no frame for this long stops and reports the board silent.
    std::chrono::milliseconds frameLimit{120000};
};

struct Frame {
    uint64_t index = 0;  // counting from 0 at Start
    // When the transfer callback told the host (the host's monotonic clock).
    std::chrono::steady_clock::time_point arrival;
    uint64_t receiveOverflows = 0;  // counts since Start, as of this frame's arrival
    uint64_t transferOverflows = 0;
    // The frame's receives in sequence order, each `samples` rows of 32 int16.
    std::vector<int16_t> rows;
};

// A frame left where the board put it. The board writes into its host buffer again only after
// HandBack. `rows` shares the ownership of the buffer: the memory stays allocated for as long as a
// copy of the pointer lives, also after the session has stopped and given the buffer back to the
// driver (then the board no longer writes into it and it keeps the last frame).
struct HeldFrame {
    uint64_t index = 0;
    std::chrono::steady_clock::time_point arrival;
    uint64_t receiveOverflows = 0;
    uint64_t transferOverflows = 0;
    std::shared_ptr<const int16_t> rows;  // the frame's receives, as in Frame::rows
    uint32_t buffer = 0;                  // the host buffer of the ring that holds it
};

struct SessionStats {
    uint64_t frames = 0;  // handed to the host
    uint64_t bytes = 0;   // of those frames
    double seconds = 0;   // from Start to the last frame handed over
    uint64_t receiveOverflows = 0;
    uint64_t transferOverflows = 0;
};

class OSTREL_SCAN_EXPORT Session {
public:
    // Locks page-aligned host buffers, prepares their transfer programs and fills the sequencer's
    // entries for `sequence` (programmed with ProgramSequence; the session keeps a copy).
    // std::invalid_argument for settings out of range (a trigger period shorter than the receive
    // it starts among them: CheckTriggerPeriod); the driver's exceptions pass through, with
    // everything taken released again. The module must outlive the session.
    Session(IOstrel& module, const Sequence& sequence, SessionSettings settings = {});
    // Stops if still running; never throws.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Enables the sequencer, then the wait on overflows (enabling the sequencer clears them), and
    // starts the triggers.
    void Start();

    // The next frame, waiting at most `wait` for it: nothing on time-out, once a stop was
    // requested, or once stopped. std::runtime_error, after stopping, when the board has
    // delivered no frame for the frame limit; std::logic_error while frames are held (Hold).
    std::optional<Frame> Next(std::chrono::milliseconds wait);

    // The next frame as Next waits for it, left in its host buffer without a copy. Frames held
    // are handed back in the order they were taken; std::logic_error when every host buffer is
    // held already (the board could deliver nothing more).
    std::optional<HeldFrame> Hold(std::chrono::milliseconds wait);
    // Gives the oldest held frame's receives and host buffer back to the board. Does nothing once
    // stopped; std::logic_error when no frame is held.
    void HandBack();
    uint32_t HeldFrames() const;
    // The ring's host buffers in their order (empty once stopped): frame n lands in buffer
    // n modulo their number.
    std::vector<const int16_t*> HostBuffers() const;

    // Asks a waiting Next to return nothing; safe in a signal handler and from any thread.
    void RequestStop() noexcept;
    bool StopRequested() const noexcept;

    // Stops the triggers, lets the entry the sequencer was on finish (until no transfer has
    // arrived for twice the longest an entry took), waits for pending transfers, resets the
    // callbacks and releases the host buffers. Idempotent; the driver's exceptions pass through
    // after the buffers are freed.
    void Stop();

    SessionStats Stats() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ostrel::scan
