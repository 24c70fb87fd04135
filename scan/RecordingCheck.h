#pragma once

// What a recording may hold to be read and imaged: the format's types and plausible bounds for
// channel data of an ultrasound array. The reader checks a file's fields against them, FormBMode
// a recording a host built by hand; a refusal names the field and what it holds.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ostrel/scan/Recording.h"

namespace ostrel::scan {

inline constexpr uint32_t MAX_ELEMENTS = 16384;
inline constexpr uint32_t MAX_WAVES = 16384;
inline constexpr uint32_t MAX_SAMPLES = 1 << 20;
// A frame's samples: 1 GiB of floats (e.g. 256 elements x 256 waves x 4096 samples).
inline constexpr size_t MAX_FRAME_VALUES = size_t{1} << 28;
// A frame's runs of samples, waves x elements (each run costs the beamformer a few values more).
inline constexpr size_t MAX_FRAME_RUNS = size_t{1} << 24;
inline constexpr size_t MAX_PHANTOM_POINTS = size_t{1} << 24;

// How a refusal names a field: as the file does ("channel_data/sequence/sequence_0002/delay")
// or as the Recording does ("waves[1].delay").
enum class FieldNames { File, Members };

// std::invalid_argument naming the first field that is out of its bounds, and its value.
void CheckRecording(const Recording& r, FieldNames names);

// Whether a frame of waves x elements x samples keeps each count and its values in bounds.
bool FrameFits(size_t waves, size_t elements, size_t samples);

}  // namespace ostrel::scan
