#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "IHV.h"
#include "Logger.h"
#include "hv/I2CMux.h"
#include "hv/IOExpander.h"
#include "hv/Potentiometer.h"
#include "hv/VoltrimCalibration.h"

namespace Voltrim {

// Driver of the supply board whose rails are set by digital potentiometers, two per rail behind
// the I2C multiplexer (channels 0 and 1 HVP, 2 and 3 HVM), always both at the same position. The
// board measures nothing: the queries report the calibration value of the current position.
class Voltrim final : public IHV {
  public:
    Voltrim(II2CMaster* master, std::unique_ptr<velor::Logger> logger);
    ~Voltrim() override;

    void SetVoltage(uint8_t voltage) override;
    uint8_t GetVoltage() override;
    float GetMeasuredHVPVoltage() override;
    float GetMeasuredHVMVoltage() override;
    void EnableHV() override;
    void DisableHV() override;

  private:
    enum class Rail { HVP, HVM };

    void SetRail(Rail rail, uint16_t position);
    void WritePosition(unsigned channel, uint16_t position);
    uint16_t ReadPosition(unsigned channel);
    float CalibrationValue(const CalibrationTable& table, unsigned channel);

    II2CMaster* master;
    std::unique_ptr<velor::Logger> logger;
    std::mutex mutex;
    I2CMux mux;
    Potentiometer potentiometer;
    IOExpander expander;
};

}  // namespace Voltrim
