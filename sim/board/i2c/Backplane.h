#pragma once

#include <chrono>
#include <cstdint>

namespace sim {

// The backplane board that joins modules, reached through the module's I2C bus: an FPGA at
// BACKPLANE_ADDRESS whose Avalon bus is mastered over I2C, with its own I2C bus carrying the HV
// supply board.
constexpr uint8_t BACKPLANE_ADDRESS = 0x55;

// The two backplanes: the light one and the full one, each with its own Avalon map.
enum class BackplaneVariant { Light, Full };

// The HV supply board on the backplane's bus: none, the potentiometer-set board (multiplexer at
// 0x70, potentiometers at 0x2F behind its channels 0..3, I/O expander at 0x20), or the board with
// its own controller at 0x37.
enum class HvSupply { None, Voltrim, Ampora };

// What a backplane is built as. `addressBytes` is the Avalon address width its firmware decodes
// over I2C: 4, or 1 for old firmware, which has no flash controller.
struct BackplaneSetup {
    BackplaneVariant variant = BackplaneVariant::Light;
    unsigned addressBytes = 4;
    HvSupply supply = HvSupply::Ampora;
};

// How long the backplane's hardware takes.
struct BackplaneTiming {
    using Duration = std::chrono::nanoseconds;

    // On-chip flash: one sector erase, one word written, one word read.
    Duration flashErase = std::chrono::milliseconds(150);
    Duration flashWrite = std::chrono::microseconds(300);
    Duration flashRead = std::chrono::microseconds(1);
    // HV supply with its own controller: how long its rails take per volt of change (0: at once).
    Duration hvRampPerVolt = std::chrono::milliseconds(2);
};

}  // namespace sim
