#pragma once

#include <memory>

#include "sim/bus/SimExport.h"
#include "sim/config/SimSettings.h"
#include "sim/medium/LinearArray.h"
#include "sim/medium/Medium.h"

namespace sim {

class Board;
class EchoCache;

// The medium a board's settings name: a built-in phantom from the seed, or the CSV file's
// scatterers (ConfigError naming the key when it cannot be read).
SIM_EXPORT Medium MediumOf(const BoardSettings& settings);
// The probe of the settings: their elements and pitch, elements a tenth of the pitch apart.
SIM_EXPORT LinearArray ArrayOf(const BoardSettings& settings);
// The echo source for the settings' medium, probe and noise; nullptr for medium none.
SIM_EXPORT std::shared_ptr<EchoCache> EchoesOf(const BoardSettings& settings);
// Gives a fresh board its settings: slot, DDR4, pace, backplane, echoes and faults.
void SetUpBoard(Board& board, const BoardSettings& settings);

}  // namespace sim
