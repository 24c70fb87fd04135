#pragma once

// Frames of echo data through the driver's whole path: the sequencer runs the frame's firings
// on its own, each receive lands in DDR4, each frame is transferred by the PCIe DMA engine into
// one of two host buffers, and the interrupt thread's callbacks tell the host.

#include <cstdint>
#include <functional>
#include <vector>

#include "acquisition/Sequence.h"

class IOstrel;

namespace acquisition {

struct AcquireResult {
    uint32_t frames = 0;
    uint64_t bytes = 0;  // moved into host memory
    double seconds = 0;  // from the trigger start to the last frame
    uint64_t receiveOverflows = 0;
    uint64_t transferOverflows = 0;
};

// Called with each frame as it arrives: frame number, then the receives in sequence order, each
// `samples` rows of 32 int16. The buffer is the host buffer itself: done with before returning.
using FrameConsumer = std::function<void(uint32_t frame, const int16_t* rows)>;

// Runs `frames` frames of a sequence whose firings are programmed (ProgramFirings).
// std::runtime_error when the board stops delivering.
AcquireResult Acquire(IOstrel& module, const Sequence& sequence, uint32_t frames,
                      const FrameConsumer& consumer);

}  // namespace acquisition
