#pragma once

#include <cstdint>

#include "IPlenk.h"
#include "PlenkExceptions.h"
#include "backplane/AvalonRegisters.h"
#include "backplane/ControlRegisters.h"
#include "backplane/I2CAvalonMaster.h"
#include "backplane/PlenkitBoard.h"

namespace plenkit {

// Driver of the light backplane over its FPGA's Avalon bus, with `T` the Avalon address type the
// firmware decodes (uint32_t, or uint8_t for old firmware, which has no flash access). Building
// it configures the backplane's I2C core.
template <typename T>
class Plenkit final : public IPlenk {
  public:
    explicit Plenkit(II2CMaster* master)
        : avalon(master),
          i2c(&avalon),
          version(&avalon, VERSION_REGISTER),
          flash(&avalon),
          control(&avalon, CONTROL_BASE) {}

    II2CMaster* GetI2CMaster() override { return &i2c; }
    uint32_t GetFirmwareVersion() override { return version.Read(0); }
    void UpdateFirmware(const char* filename) override { flash.UpdateFirmware(filename); }
    float GetUpdateFirmwareProgress() override { return flash.GetUpdateFirmwareProgress(); }
    const char* GetUpdateFirmwareStatus() override { return flash.GetUpdateFirmwareStatus(); }

    void WriteControlB1() override { control.Write(backplane::control::OUTSET, OUT0); }
    void WriteControlA1() override { control.Write(backplane::control::DATA, OUT0); }
    void WriteControlB2() override { control.Write(backplane::control::OUTSET, OUT1); }
    void WriteControlA2() override { control.Write(backplane::control::DATA, OUT1); }

    void DumpFlash(int, const char*) override { throw PlenkitException("NYI"); }

  private:
    static constexpr uint32_t OUT0 = backplane::control::OUTPUT_0;
    static constexpr uint32_t OUT1 = backplane::control::OUTPUT_1;

    backplane::I2CAvalonMaster<T> avalon;
    I2C<T> i2c;
    backplane::AvalonRegisters<T, 1> version;
    OnChipFlash<T> flash;
    backplane::AvalonRegisters<T, backplane::control::REGISTER_COUNT> control;
};

}  // namespace plenkit
