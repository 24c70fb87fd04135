#pragma once

#include <cstdint>
#include <memory>

#include "IHV.h"
#include "Logger.h"

namespace ampora {

// Driver of the supply board with its own controller: one-byte commands over I2C; the controller
// sets the voltage itself and measures both rails. The driver takes no lock.
class Ampora final : public IHV {
  public:
    static constexpr uint8_t ADDRESS = 0x37;
    static constexpr uint8_t CMD_HVP_HIGH = 0x01;     // read: HVP measurement, high byte
    static constexpr uint8_t CMD_HVP_LOW = 0x02;      // read: HVP measurement, low byte
    static constexpr uint8_t CMD_HVM_HIGH = 0x03;     // read: HVM measurement, high byte
    static constexpr uint8_t CMD_HVM_LOW = 0x04;      // read: HVM measurement, low byte
    static constexpr uint8_t CMD_GET_VOLTAGE = 0x12;  // read: current setting in volts
    static constexpr uint8_t CMD_SET_VOLTAGE = 0x92;  // followed by the new setting in volts
    static constexpr uint8_t CMD_HV_ON = 0xC0;
    static constexpr uint8_t CMD_HV_OFF = 0xC1;
    static constexpr float COUNTS_PER_VOLT = 100;  // measurements count in 10 mV

    Ampora(II2CMaster* master, std::unique_ptr<velor::Logger> logger);
    ~Ampora() override;

    void SetVoltage(uint8_t voltage) override;
    uint8_t GetVoltage() override;
    float GetMeasuredHVPVoltage() override;
    float GetMeasuredHVMVoltage() override;
    void EnableHV() override;
    void DisableHV() override;

  private:
    void Command(uint8_t command);
    uint8_t Query(uint8_t command);
    float Measure(uint8_t highCommand, uint8_t lowCommand);

    II2CMaster* master;
    uint8_t address = ADDRESS;
    std::unique_ptr<velor::Logger> logger;
};

}  // namespace ampora
