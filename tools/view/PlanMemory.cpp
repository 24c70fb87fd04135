// What a sequence costs the live view in memory.
#include "PlanMemory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

namespace scan = ostrel::scan;

constexpr uint64_t PAGE = 4096;  // host buffers are whole pages
// Frames besides those kept: the one the session hands over, the one being imaged, the one of
// the image published, and one still being served.
constexpr uint64_t FRAMES_IN_FLIGHT = 4;
// Floats of a wave's element: the frame as waves, the beamformer's copy, and its channel data
// (the samples, their Hilbert transform and both interleaved for interpolation: 6 more), and
// the waves of a frame being saved.
constexpr uint64_t WAVE_COPIES = 2 + 6 + 1;
constexpr uint64_t RUN_PADDING = 3;  // zeros around an element's samples in the channel data
// Per sample of a worker's transform (its length under twice the samples): a real run and two
// complex ones.
constexpr uint64_t FFT_BYTES = 2 * (4 + 8 + 8);
// Bytes per pixel while an image forms: the envelope, resampled across for focused lines,
// compressed to grey, the image's envelope and grey, and its levels for the page.
constexpr uint64_t FORMING_PIXEL = 4 + 4 + 1 + 4 + 1 + 1;
// Per row, a beamformer worker's transmit positions and sums for the columns it forms at once.
constexpr uint64_t BLOCK_BYTES = 3 * 8 * sizeof(float);
constexpr uint64_t BLOCK_ROWS = 16;  // rows laid out past the last
// Frame responses at once (a browser's connections), each built, then copied into its response.
constexpr uint64_t SERVED = 6;
constexpr float TOP_MM = 1.0f;  // the image starts 1 mm deep

uint64_t Workers() {
    return std::max(1u, std::thread::hardware_concurrency());
}

uint64_t Points(float length, float step) {
    return static_cast<uint64_t>(std::ceil(std::max(length, 0.0f) / step)) + 1;
}

}  // namespace

PlanMemory MemoryOf(const scan::Sequence& sequence, const ViewShape& shape) {
    const scan::SequenceSettings& settings = sequence.settings;
    const uint64_t frame = sequence.FrameBytes();
    const uint64_t runs = uint64_t{sequence.waves.size()} * settings.probe.elements;
    const uint64_t samples = sequence.samples;
    const float widthMm =
        (settings.probe.ElementX(settings.probe.elements - 1) - settings.probe.ElementX(0)) * 1e3f;
    const uint64_t rows = Points(settings.depth * 1e3f - TOP_MM, shape.pixel);
    const uint64_t pixels =
        std::max<uint64_t>(Points(widthMm, shape.pixel), sequence.waves.size()) * rows;

    PlanMemory memory;
    memory.buffers = shape.buffers * ((frame + PAGE - 1) / PAGE * PAGE);
    memory.frames = (2 * shape.history + FRAMES_IN_FLIGHT) * frame;
    memory.imaging = WAVE_COPIES * runs * (samples + RUN_PADDING) * sizeof(float) +
                     Workers() * FFT_BYTES * samples;
    memory.images = pixels * FORMING_PIXEL + Workers() * BLOCK_BYTES * (rows + BLOCK_ROWS) +
                    SERVED * 2 * (pixels + sequence.ReceiveBytes());
    return memory;
}

uint64_t Megabytes(uint64_t bytes) {
    return (bytes + MB - 1) / MB;
}

OverBudget::OverBudget(uint64_t needed, uint64_t budget)
    : std::invalid_argument(fmt::format(
          "the sequence needs {} MB of memory, more than the view's budget of {} MB (--memory)",
          Megabytes(needed), budget / MB)),
      needed_(needed),
      budget_(budget) {}
