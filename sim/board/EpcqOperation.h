#pragma once

namespace sim {

// The operations of the EPCQ flash that keep it busy for a while (sim/Board.h).
enum class EpcqOperation {
    StatusWrite,  // a new protection setting
    SectorErase,
};

}  // namespace sim
