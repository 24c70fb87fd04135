#pragma once

#include "sim/board/RegisterFile.h"

namespace sim {

// The FPGA's temperature sensing diode ADC: one read-only register with the conversion result.
class TemperatureSensor : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x8;
    static constexpr uint32_t RESET_RAW = 0x1A6;  // about 20.6 degrees Celsius

    TemperatureSensor(uint32_t bar, uint64_t base);

    void SetRaw(uint32_t raw);
};

}  // namespace sim
