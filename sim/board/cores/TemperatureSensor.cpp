#include "sim/board/cores/TemperatureSensor.h"

namespace sim {

namespace {

constexpr uint32_t TEMPERATURE = 0x00;  // bits 9..0: ADC code of the diode, read-only

constexpr RegisterRow REGISTERS[] = {
    {TEMPERATURE, TemperatureSensor::RESET_RAW, 0},
};

}  // namespace

TemperatureSensor::TemperatureSensor(uint32_t bar, uint64_t base)
    : RegisterFile(bar, base, WINDOW, REGISTERS) {}

void TemperatureSensor::SetRaw(uint32_t raw) {
    Set(TEMPERATURE, raw);
}

}  // namespace sim
