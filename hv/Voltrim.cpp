/*
 * Sets the two rails by moving potentiometers behind an I2C multiplexer, and answers voltage
 * queries from calibration tables. A request goes through Lookup to a table position, which
 * SetRail writes to both channels of the rail. A query runs the other way: it reads one channel's
 * position back and returns the table entry there. Switching the high voltage on or off is
 * separate and only changes enable bits on the IO expander.
 */
#include "hv/Voltrim.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Voltrim {

namespace {

constexpr unsigned HVP_CHANNELS[] = {0, 1};
constexpr unsigned HVM_CHANNELS[] = {2, 3};
constexpr unsigned HVP_READ_CHANNEL = 1;  // the queries read one potentiometer of each rail
constexpr unsigned HVM_READ_CHANNEL = 2;
// Both rails sit at position 0 while the settle line is low, before they get the new setting.
constexpr auto SETTLE_TIME = std::chrono::seconds(1);

}  // namespace

Voltrim::Voltrim(II2CMaster* master, std::unique_ptr<velor::Logger> logger)
    : master(master),
      logger(std::move(logger)),
      mux(master),
      potentiometer(master),
      expander(master) {
    // The parameter hides the member of the same name and is empty after the move, hence
    // this->logger.
    this->logger->addAttribute("DeviceId", "Voltrim");
}

Voltrim::~Voltrim() = default;

void Voltrim::SetVoltage(uint8_t voltage) {
    // Held through the wait as well, so a second SetVoltage cannot move the rails until this one
    // has returned or thrown.
    std::lock_guard<std::mutex> lock(mutex);
    logger->log(velor::TRACE, fmt::format("Setting voltage {0:d}", voltage));
    SetRail(Rail::HVP, 0);
    SetRail(Rail::HVM, 0);
    expander.ClearOutputBits(IOExpander::OUT_SETTLE);
    std::this_thread::sleep_for(SETTLE_TIME);
    expander.SetOutputBits(IOExpander::OUT_SETTLE);
    SetRail(Rail::HVP, Lookup(HVP_TABLE, voltage));
    SetRail(Rail::HVM, Lookup(HVM_TABLE, voltage));
}

uint8_t Voltrim::GetVoltage() {
    // Rounding up offsets Lookup's choice of a step at or below the request: a step of 49.95 V
    // reads as 50, the lowest step of 2.62 V as 3.
    const double ceiling = std::ceil(GetMeasuredHVPVoltage());
    const int volts = static_cast<int>(ceiling);
    logger->log(velor::INFO, fmt::format("Get voltage returned {0:d}", volts));
    return static_cast<uint8_t>(volts);
}

float Voltrim::GetMeasuredHVPVoltage() {
    return CalibrationValue(HVP_TABLE, HVP_READ_CHANNEL);
}

float Voltrim::GetMeasuredHVMVoltage() {
    return CalibrationValue(HVM_TABLE, HVM_READ_CHANNEL);
}

void Voltrim::EnableHV() {
    logger->log(velor::TRACE, "Enabling HV");
    expander.SetOutputBits(IOExpander::OUT_HV_EN_A);
    expander.SetOutputBits(IOExpander::OUT_HV_EN_B);
}

void Voltrim::DisableHV() {
    logger->log(velor::TRACE, "Disabling HV");
    expander.ClearOutputBits(IOExpander::OUT_HV_EN_A);
    expander.ClearOutputBits(IOExpander::OUT_HV_EN_B);
}

void Voltrim::SetRail(Rail rail, uint16_t position) {
    // Both lists must keep the same length: only then does the conditional yield an array that the
    // loop can range over.
    for (unsigned channel : rail == Rail::HVP ? HVP_CHANNELS : HVM_CHANNELS) {
        WritePosition(channel, position);
    }
}

void Voltrim::WritePosition(unsigned channel, uint16_t position) {
    mux.Select(channel);
    potentiometer.WritePosition(position);
    mux.Deselect();
}

uint16_t Voltrim::ReadPosition(unsigned channel) {
    mux.Select(channel);
    const uint16_t position = potentiometer.ReadPosition();
    mux.Deselect();
    return position;
}

// A position beyond the part's range has no calibration value; it is reported, never looked up.
float Voltrim::CalibrationValue(const CalibrationTable& table, unsigned channel) {
    const uint16_t position = ReadPosition(channel);
    // Reply bytes 0x04 0x00 make 1024, the first value refused, since the table ends at index
    // 1023.
    if (position > Potentiometer::POSITION_MAX) {
        throw std::out_of_range(fmt::format(
            "Potentiometer on channel {} reports position {}, beyond the calibrated 0 to {}",
            channel, position, Potentiometer::POSITION_MAX));
    }
    logger->log(velor::INFO, "Voltage measurement not supported, returning calibration value");
    return static_cast<float>(table[position]);
}

}  // namespace Voltrim

extern "C" IHV* GetVoltrim(II2CMaster* master, velor::Logger* logger) {
    // Ownership is taken before the checks, so the throw for a null master still deletes the
    // logger.
    std::unique_ptr<velor::Logger> owned(logger);
    if (owned == nullptr) throw std::invalid_argument("GetVoltrim: no logger given");
    if (master == nullptr) throw std::invalid_argument("GetVoltrim: no I2C master given");
    return new Voltrim::Voltrim(master, std::move(owned));
}
