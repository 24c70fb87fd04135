// The board API of the echo synthesis (sim/Board.h).

#include "sim/board/Board.h"
#include "sim/board/BoardModel.h"

namespace sim {

EchoFiring Board::EchoFiringOf(uint32_t firing) const {
    return ReadEchoFiring(*model_, firing);
}

}  // namespace sim
