#pragma once

// What the front end delivers for one receive. Interim copy of the acquisition branch's header;
// that branch owns this file.

#include <array>
#include <cstdint>

#include "sim/SimExport.h"

namespace sim {

class BoardModel;

struct ReceiveSetup {             // what the front end knows for one receive
    uint32_t entry;               // sequencer entry index
    uint32_t firing;              // TX firing of the entry (entry mod number of firings)
    uint32_t length;              // L samples (word 3)
    uint32_t rxStart;             // RX_START
    uint32_t decimation;          // max(RX_DECIMATION, 1)
    std::array<uint8_t, 32> map;  // front-end input channel of each output channel (>=32: zeros)
    bool testPatterns;            // both AFEs' 0x02 = 0x0380 and control PIO bit 12
};

SIM_EXPORT int16_t ReceiveSample(bool testPatterns, uint32_t firing, uint32_t channel,
                                 uint32_t sample);
SIM_EXPORT void FillReceive(const ReceiveSetup& setup, int16_t* rows);  // L rows of 32 int16

// A source of echoes the board uses instead of FillReceive when one is attached. Called on the
// board's activity thread; `board` gives read access to the board's memory pages.
class SIM_EXPORT EchoSource {
public:
    virtual ~EchoSource() = default;
    virtual void Fill(const BoardModel& board, const ReceiveSetup& setup, int16_t* rows) = 0;
};

}  // namespace sim
