#pragma once

// The memory a sequence makes the live view hold, worked out from the sizes it sets before the
// view takes it, so that a request cannot make the view take more than its budget: the
// session's host buffers, the frames kept for saving (and those of a save under way, which the
// newest frames replace meanwhile) and on their way to imaging and to the page, the frame as
// waves and the beamformer's channel data while an image forms, and the image in its forms.
// Upper bounds of what the view's own steps allocate; the program itself and a simulated
// board's DDR4 come on top.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "ostrel/scan/Sequence.h"

struct ViewShape {
    uint32_t buffers = 4;  // host buffers in the session's ring
    size_t history = 20;   // frames kept for saving
    float pixel = 0.2f;    // mm, of the image
};

struct PlanMemory {
    uint64_t buffers = 0;  // bytes
    uint64_t frames = 0;
    uint64_t imaging = 0;
    uint64_t images = 0;
    uint64_t Total() const { return buffers + frames + imaging + images; }
};

PlanMemory MemoryOf(const ostrel::scan::Sequence& sequence, const ViewShape& shape);

constexpr uint64_t MB = uint64_t{1} << 20;
// The default of every kind of wave at its default depth fits, as do 5 plane waves 200 mm deep
// or 32 at the default depth.
constexpr unsigned DEFAULT_MEMORY_MB = 2048;

// Megabytes, rounded up.
uint64_t Megabytes(uint64_t bytes);

// A sequence that needs more than the view's budget: std::invalid_argument with the figures.
class OverBudget : public std::invalid_argument {
public:
    OverBudget(uint64_t needed, uint64_t budget);
    uint64_t Needed() const { return needed_; }  // bytes
    uint64_t Budget() const { return budget_; }

private:
    uint64_t needed_, budget_;
};
