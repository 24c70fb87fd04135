#pragma once

namespace sim {

// How the board's sequencer keeps time: its triggers follow the wall clock at the entries' times,
// as on the hardware, or each entry fires as soon as the board may fire it (the host's pace, when
// the program waits on overflow).
enum class Pace { Realtime, Fast };

}  // namespace sim
