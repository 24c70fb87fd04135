#pragma once

// What the analog front ends deliver for one receive, as the board writes it into DDR4: L rows
// of 32 little-endian int16 values, the 32 output channels of sample 0, then of sample 1, and so
// on. Shared by the board, the tests and the tools, so that every byte a host receives can be
// checked.

#include <array>
#include <cstdint>

#include "sim/bus/SimExport.h"

namespace sim {

class BoardModel;

constexpr uint32_t RECEIVE_CHANNELS = 32;   // output channels of a row
constexpr uint32_t RECEIVE_ROW_BYTES = 64;  // one sample of every channel
constexpr uint32_t SAMPLE_MODULUS = 16384;  // the front ends' 14-bit sample range
constexpr uint32_t FIRING_STRIDE = 131;     // front-end data: what a firing adds
constexpr uint32_t CHANNEL_STRIDE = 17;     // front-end data: what an input channel adds
constexpr int32_t SAMPLE_OFFSET = 8192;     // front-end data is centred on zero

struct ReceiveSetup {             // what the front end knows for one receive
    uint32_t entry;               // sequencer entry index
    uint32_t firing;              // TX firing of the entry (entry mod number of firings)
    uint32_t length;              // L samples (word 3)
    uint32_t rxStart;             // RX_START
    uint32_t decimation;          // max(RX_DECIMATION, 1)
    std::array<uint8_t, 32> map;  // front-end input channel of each output channel (>=32: zeros)
    bool testPatterns;            // both AFEs' 0x02 = 0x0380 and control PIO bit 12
};

// Value of front-end input `channel` at sample index `sample` without a medium: with the test
// patterns on (sample + channel) mod 16384, otherwise ((firing * 131 + channel * 17 + sample) mod
// 16384) - 8192.
SIM_EXPORT int16_t ReceiveSample(bool testPatterns, uint32_t firing, uint32_t channel,
                                 uint32_t sample);
// Fills L rows of 32 int16 (the layout of DDR4) for `setup`: output sample i of output channel r
// is input channel map[r] at sample index rxStart + i * decimation; map entries of 32 or more
// give zeros.
SIM_EXPORT void FillReceive(const ReceiveSetup& setup, int16_t* rows);

// A source of echoes the board uses instead of FillReceive when one is attached. Called on
// the board's activity thread; `board` gives read access to the board's memory pages (TX
// chip windows, TGC samples, apertures) through BoardModel.
class SIM_EXPORT EchoSource {
public:
    virtual ~EchoSource() = default;
    virtual void Fill(const BoardModel& board, const ReceiveSetup& setup, int16_t* rows) = 0;
};

}  // namespace sim
