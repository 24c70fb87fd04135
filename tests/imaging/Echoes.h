#pragma once

// Echo data of a simulated medium as the probe records it, straight from the board model's echo
// synthesis (no board, no driver): the transmit delays of each wave on the TX channels, its
// echoes received on the 128 elements in four receives of 32, and the beamformer's description
// of the wave derived from those delays.

#include <cstdint>
#include <vector>

#include "imaging/Acquisition.h"
#include "sim/medium/Medium.h"

namespace echoes {

constexpr float FREQUENCY = 5e6f;  // Hz
constexpr uint32_t HALF_PERIODS = 2;

// The probe and sampling the synthesis uses: sample 0 at the trigger, the pulse's centre half
// its half periods after it starts.
imaging::Geometry ProbeGeometry();

// A plane wave steered `degrees`, the first element firing at the trigger.
imaging::Transmit PlaneWave(float degrees);
// A wave converging on (x, z), the farthest element of the array firing at the trigger.
imaging::Transmit Focused(float x, float z);
// A wave spreading from the virtual source (x, z) behind the array (z < 0), the nearest element
// firing at the trigger.
imaging::Transmit Diverging(float x, float z);

// Echoes of `medium` for each transmit, `depth` metres deep.
std::vector<imaging::Shot> Record(const sim::Medium& medium,
                                  const std::vector<imaging::Transmit>& transmits, float depth);

}  // namespace echoes
