#pragma once

#include <cstdint>

#include "IPlenk.h"
#include "PlenkExceptions.h"
#include "backplane/AvalonRegisters.h"
#include "backplane/ControlRegisters.h"
#include "backplane/I2CAvalonMaster.h"
#include "backplane/PlenkorBoard.h"

namespace plenk {

// Driver of the full backplane over its FPGA's Avalon bus, with `T` the Avalon address type the
// firmware decodes (uint32_t, or uint8_t for old firmware, which has no flash access). Output 17
// of the control block is raised before flash work and lowered after it has succeeded. Building
// the driver configures the backplane's I2C core.
template <typename T>
class Plenkor final : public IPlenk {
  public:
    explicit Plenkor(II2CMaster* master)
        : avalon(master),
          i2c(&avalon),
          version(&avalon, VERSION_REGISTER),
          flash(&avalon),
          control(&avalon, CONTROL_BASE) {}

    II2CMaster* GetI2CMaster() override { return &i2c; }
    uint32_t GetFirmwareVersion() override { return version.Read(0); }

    void UpdateFirmware(const char* filename) override {
        control.Write(backplane::control::OUTSET, OUT17);
        flash.UpdateFirmware(filename);
        control.Write(backplane::control::OUTCLEAR, OUT17);
    }

    float GetUpdateFirmwareProgress() override { return flash.GetUpdateFirmwareProgress(); }
    const char* GetUpdateFirmwareStatus() override { return flash.GetUpdateFirmwareStatus(); }

    void WriteControlB1() override { throw PlenkException("NYI"); }
    void WriteControlA1() override { throw PlenkException("NYI"); }
    void WriteControlB2() override { throw PlenkException("NYI"); }
    void WriteControlA2() override { throw PlenkException("NYI"); }

    // The sector index is checked before anything reaches the backplane.
    void DumpFlash(int sector, const char* filename) override {
        OnChipFlash<T>::CheckDumpSector(sector);
        control.Write(backplane::control::OUTSET, OUT17);
        flash.DumpFlash(sector, filename);
        control.Write(backplane::control::OUTCLEAR, OUT17);
    }

  private:
    static constexpr uint32_t OUT17 = backplane::control::OUTPUT_17;

    backplane::I2CAvalonMaster<T> avalon;
    I2C<T> i2c;
    backplane::AvalonRegisters<T, 1> version;
    OnChipFlash<T> flash;
    backplane::AvalonRegisters<T, backplane::control::REGISTER_COUNT> control;
};

}  // namespace plenk
