/*
 * Assembles a backplane from a floorplan: the constructor places the cores on the Avalon bus, and
 * the I2C slave methods pass their calls to the bridge that drives that bus. The raw core pointers
 * refer to objects the bus owns. The flash controller is held separately because two bus windows
 * refer to it; flash_ is declared before avalon_ and so is destroyed after those windows.
 * AttachBackplane builds the FPGA, fits the supply board to its inner bus and then hands it to the
 * outer one.
 */
#include "sim/board/i2c/BackplaneFpga.h"

#include <span>
#include <utility>

#include "sim/board/cores/I2C.h"
#include "sim/board/cores/OnChipFlash.h"
#include "sim/board/cores/PIO.h"
#include "sim/board/cores/SystemId.h"
#include "sim/board/i2c/SupplyBoards.h"

namespace sim {

namespace {

constexpr uint64_t AVALON_CLOCK_HZ = 55'000'000;
constexpr uint32_t I2C_FIFO_DEPTH = 4;
constexpr uint32_t ADDRESS_BYTE_MASK = 0xFF;  // what 1-byte addresses reach

// Where a backplane's firmware puts its cores, and its flash.
struct Floorplan {
    uint32_t version;
    uint32_t control;
    uint32_t flashCsr;
    uint32_t flashData;
    uint32_t pageBytes;
    std::span<const uint32_t> sectorPages;
    uint32_t firmwareVersion;     // with 4-byte addresses
    uint32_t oldFirmwareVersion;  // with 1-byte addresses
};

constexpr uint32_t LIGHT_SECTORS[] = {4, 4, 38, 28, 66};
constexpr uint32_t FULL_SECTORS[] = {8, 41, 29, 70};
constexpr Floorplan LIGHT{0x40, 0x80, 0x50, 0x100000, 4096, LIGHT_SECTORS, 0x79491436, 0x1A};
constexpr Floorplan FULL{0x9150, 0x9100, 0x8000, 0x200000, 2048, FULL_SECTORS, 0xFFE07334, 0x1B};

// Unsigned multiplication wraps, so word 2 gives 0x3C6EF372.
uint32_t FactoryImage(uint32_t word) {
    return word * 0x9E3779B9u;
}

}  // namespace

BackplaneFpga::BackplaneFpga(BackplaneVariant variant, unsigned addressBytes, FaultRecord& faults)
    : variant_(variant), bridge_(avalon_, addressBytes) {
    const Floorplan& plan = variant == BackplaneVariant::Light ? LIGHT : FULL;
    host_ = &avalon_.Add<I2C>(I2C::Build{.bar = AvalonBus::BAR,
                                         .base = 0,
                                         .clockHz = AVALON_CLOCK_HZ,
                                         .fifoDepth = I2C_FIFO_DEPTH,
                                         .busyStuckFault = BoardFault::BackplaneI2cBusyStuck,
                                         .addressNacksFault = BoardFault::BackplaneI2cAddressNacks},
                              faults);
    const bool wide = addressBytes > 1;
    // With 1-byte addresses only the low byte can be reached, so the full backplane's version word
    // moves from 0x9150 to 0x50.
    version_ = &avalon_.Add<SystemId>(AvalonBus::BAR,
                                      wide ? plan.version : plan.version & ADDRESS_BYTE_MASK);
    version_->SetId(wide ? plan.firmwareVersion : plan.oldFirmwareVersion);
    // The low byte of the full control address 0x9100 is 0, where the I2C host already sits, so
    // that build gets no control block.
    if (wide || variant == BackplaneVariant::Light) {
        control_ = &avalon_.Add<PIO>(AvalonBus::BAR, plan.control);
    }
    // Leaves flash_ null, which is why SetTiming tests it.
    if (!wide) return;
    flash_ = std::make_unique<OnChipFlash>(plan.pageBytes, plan.sectorPages, FactoryImage, faults);
    avalon_.Add<OnChipFlash::Csr>(*flash_, plan.flashCsr);
    avalon_.Add<OnChipFlash::Data>(*flash_, plan.flashData);
}

// Defined here, where OnChipFlash is a complete type, as unique_ptr needs in order to delete it.
BackplaneFpga::~BackplaneFpga() = default;

bool BackplaneFpga::Start(bool read) {
    return bridge_.Start(read);
}

bool BackplaneFpga::Write(uint8_t byte) {
    return bridge_.Write(byte);
}

uint8_t BackplaneFpga::Read() {
    return bridge_.Read();
}

void BackplaneFpga::Stop() {
    bridge_.Stop();
}

I2CBus& BackplaneFpga::Bus() {
    return host_->Bus();
}

void BackplaneFpga::SetTiming(const BackplaneTiming& timing) {
    if (flash_) flash_->SetTimes({timing.flashErase, timing.flashWrite, timing.flashRead});
}

void AttachBackplane(I2CBus& bus, FaultRecord& faults, const BackplaneSetup& setup) {
    auto fpga = std::make_shared<BackplaneFpga>(setup.variant, setup.addressBytes, faults);
    // The supply board goes on before the move below, which leaves fpga empty.
    if (setup.supply == HvSupply::Voltrim) AttachVoltrimBoard(fpga->Bus());
    if (setup.supply == HvSupply::Ampora) AttachAmporaBoard(fpga->Bus());
    bus.Attach(BACKPLANE_ADDRESS, std::move(fpga));
}

}  // namespace sim
