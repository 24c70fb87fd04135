#pragma once

#include <cstdint>
#include <memory>

#include "sim/board/i2c/AvalonBus.h"
#include "sim/board/i2c/AvalonI2CBridge.h"
#include "sim/board/i2c/Backplane.h"
#include "sim/board/i2c/I2CSlave.h"

namespace sim {

class FaultRecord;
class I2C;
class I2CBus;
class OnChipFlash;
class PIO;
class SystemId;

// The backplane's FPGA, an I2C slave at BACKPLANE_ADDRESS: an Avalon-over-I2C bridge of the
// firmware's address width and the cores on its Avalon bus.
//
// | Avalon address           | light        | full         | core                                |
// |--------------------------|--------------|--------------|-------------------------------------|
// | I2C host                 | 0x0          | 0x0          | the module's core on a 55 MHz clock |
// |                          |              |              | with FIFOs of 4, and its own bus    |
// | firmware version         | 0x40         | 0x9150       | a system ID word                    |
// | control block            | 0x80         | 0x9100       | a parallel output port              |
// | flash control and status | 0x50         | 0x8000       | on-chip flash controller            |
// | flash data               | 0x100000     | 0x200000     | 573,440 or 303,104 bytes            |
//
// Firmware with 1-byte addresses has the I2C host, the version word at the low byte of its
// address (0x40, 0x50) and, on the light backplane, the control block; it has no flash access.
// The light flash has five sectors of 4, 4, 38, 28 and 66 pages of 4 KiB, the full one four of 8,
// 41, 29 and 70 pages of 2 KiB. At power-up the flash holds the factory image: word i is
// i * 0x9E3779B9 (modulo 2^32).
class BackplaneFpga : public I2CSlave {
public:
    BackplaneFpga(BackplaneVariant variant, unsigned addressBytes, FaultRecord& faults);
    ~BackplaneFpga() override;

    bool Start(bool read) override;
    bool Write(uint8_t byte) override;
    uint8_t Read() override;
    void Stop() override;

    BackplaneVariant Variant() const { return variant_; }
    unsigned AddressBytes() const { return bridge_.AddressBytes(); }
    I2C& Host() { return *host_; }
    I2CBus& Bus();
    SystemId& Version() { return *version_; }
    PIO* Control() { return control_; }            // nullptr where the firmware has none
    OnChipFlash* Flash() { return flash_.get(); }  // nullptr where the firmware has no access
    void SetTiming(const BackplaneTiming& timing);

private:
    const BackplaneVariant variant_;
    std::unique_ptr<OnChipFlash> flash_;
    AvalonBus avalon_;
    AvalonI2CBridge bridge_;
    I2C* host_ = nullptr;
    SystemId* version_ = nullptr;
    PIO* control_ = nullptr;
};

// A new backplane built as `setup` says, with its supply board, at BACKPLANE_ADDRESS of `bus`.
void AttachBackplane(I2CBus& bus, FaultRecord& faults, const BackplaneSetup& setup);

}  // namespace sim
