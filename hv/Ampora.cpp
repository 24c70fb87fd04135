/*
 * Turns the calls of the IHV interface into I2C transfers. Commands go out as a single write, and
 * readings pass through Query, which Measure calls twice to build one voltage. No setting is
 * cached, so GetVoltage asks the board each time.
 */
#include "hv/Ampora.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace ampora {

Ampora::Ampora(II2CMaster* master, std::unique_ptr<velor::Logger> logger)
    : master(master), logger(std::move(logger)) {
    // The parameter hides the member and is empty after the move, hence `this->`.
    this->logger->addAttribute("DeviceId", "Ampora");
}

Ampora::~Ampora() = default;

void Ampora::SetVoltage(uint8_t voltage) {
    logger->log(velor::TRACE, fmt::format("Setting voltage {0:d}", voltage));
    const uint8_t bytes[2] = {CMD_SET_VOLTAGE, voltage};
    master->Write(address, bytes, sizeof bytes);
}

uint8_t Ampora::GetVoltage() {
    const uint8_t volts = Query(CMD_GET_VOLTAGE);
    logger->log(velor::TRACE, fmt::format("Get voltage returned {0:d}", volts));
    return volts;
}

float Ampora::GetMeasuredHVPVoltage() {
    return Measure(CMD_HVP_HIGH, CMD_HVP_LOW);
}

float Ampora::GetMeasuredHVMVoltage() {
    return Measure(CMD_HVM_HIGH, CMD_HVM_LOW);
}

void Ampora::EnableHV() {
    logger->log(velor::TRACE, "Enabling HV");
    Command(CMD_HV_ON);
}

void Ampora::DisableHV() {
    logger->log(velor::TRACE, "Disabling HV");
    Command(CMD_HV_OFF);
}

void Ampora::Command(uint8_t command) {
    master->Write(address, &command, 1);
}

uint8_t Ampora::Query(uint8_t command) {
    uint8_t value = 0;
    // The command chooses what the next read returns, so no other command may come between the
    // two.
    Command(command);
    master->Read(address, &value, 1);
    return value;
}

// Both rails log the same record text.
float Ampora::Measure(uint8_t highCommand, uint8_t lowCommand) {
    const uint8_t high = Query(highCommand);
    const uint8_t low = Query(lowCommand);
    // High byte 12 and low byte 128 give 3200 counts, returned as 32 V.
    const float count = static_cast<float>(high * 256 + low);
    logger->log(velor::TRACE,
                fmt::format("Get measured HVP voltage returned {0:d}", static_cast<int>(count)));
    return count / COUNTS_PER_VOLT;
}

}  // namespace ampora

extern "C" IHV* GetAmpora(II2CMaster* master, velor::Logger* logger) {
    // Owned from the first line, so the logger is also freed when a check throws. The master stays
    // the caller's and must outlive the driver.
    std::unique_ptr<velor::Logger> owned(logger);
    if (owned == nullptr) throw std::invalid_argument("GetAmpora: no logger given");
    if (master == nullptr) throw std::invalid_argument("GetAmpora: no I2C master given");
    return new ampora::Ampora(master, std::move(owned));
}
