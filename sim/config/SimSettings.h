#pragma once

// The simulated bus's settings as a host program gives them from outside: a JSON file named by
// OSTREL_SIM_CONFIG and overrides in OSTREL_SIM (sim/config/SimConfig.h reads both).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/Pace.h"
#include "sim/board/i2c/Backplane.h"

namespace sim {

// A fault switch by name, armed from the start (after 0) or once the board's sequencer has fired
// `after` entries; `argument` chooses what the switch acts on (empty: its usual target).
struct FaultSetting {
    std::string name;
    std::string argument;
    uint64_t after = 0;
};

struct BoardSettings {
    uint32_t slot = 0;
    std::string medium = "none";  // none, default, wires, cyst, or the path of a CSV file
    uint32_t elements = 128;      // probe elements, on TX channels 0 .. elements - 1
    float pitch = 0.3e-3f;        // metres
    std::optional<float> noise;   // dB below the strongest echo; none: no noise
    uint32_t seed = 1;            // the speckle of the phantoms and the noise
    Pace pace = Pace::Realtime;
    bool backplane = true;  // a backplane at 0x55 on the module's I2C bus
    BackplaneSetup backplaneSetup;
    uint64_t ddr4Bytes = uint64_t{8} << 30;
    std::string epcqFile;  // the file that keeps the EPCQ flash; empty: in memory
    std::vector<FaultSetting> faults;
};

struct SimSettings {
    static constexpr uint32_t MAX_BOARDS = 16;

    uint32_t boards = 1;
    std::vector<BoardSettings> board = std::vector<BoardSettings>(1);  // one per board
};

// The boards' slot IDs as the short form writes them: "3:5".
inline std::string SlotList(const SimSettings& settings) {
    std::string slots;
    for (const BoardSettings& b : settings.board) {
        if (!slots.empty()) slots += ':';
        slots += std::to_string(b.slot);
    }
    return slots;
}

}  // namespace sim
