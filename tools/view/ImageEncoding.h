#pragma once

// How a frame travels to the page: the B-mode image as one byte per pixel, its level in half
// decibels below the frame's strongest echo, so that the page applies dynamic range and gain
// itself (at once, also to a frozen frame) and draws the bytes into a canvas; and one firing's
// channel data as the board delivered it, 16-bit samples. Raw bytes rather than PNG: on the
// loopback interface 160 KB a frame cost nothing, while compressing them would cost the host
// the time it needs to form images.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LiveFrame.h"

namespace ostrel::scan {
struct BModeImage;
}

constexpr float LEVEL_STEP_DB = 0.5f;  // one step of an image byte

// The levels of an envelope image's pixels (row after row): 0 for its peak, one step more per
// half decibel below, 255 at -127.5 dB and below (and for an image without echoes).
std::vector<uint8_t> EncodeLevels(const std::vector<float>& envelope);

// The frame's description for the page (index, title, image size and position in mm, the
// firing's samples and channels, the level step).
nlohmann::json Describe(const LiveFrame& frame, uint32_t firing);

// The body the page receives: the image's bytes, then firing `firing`'s samples (samples x 32
// channels, int16, little endian). std::out_of_range for a firing the frame does not hold.
std::string EncodeFrame(const LiveFrame& frame, uint32_t firing);
