// The board API of the backplane behind the module's I2C bus and its HV supply (sim/Board.h).

#include <memory>
#include <stdexcept>
#include <utility>

#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "sim/board/BoardModel.h"
#include "sim/board/cores/I2C.h"
#include "sim/board/cores/OnChipFlash.h"
#include "sim/board/cores/PIO.h"
#include "sim/board/cores/SystemId.h"
#include "sim/board/i2c/AmporaController.h"
#include "sim/board/i2c/BackplaneFpga.h"
#include "sim/board/i2c/DigitalPotentiometer.h"
#include "sim/board/i2c/I2CMux.h"
#include "sim/board/i2c/SupplyBoards.h"

namespace sim {

namespace {

namespace map = kaldo::board;

I2CBus& ModuleBus(const BoardModel& board) {
    return board.Find<I2C>(map::BAR, map::I2C).Bus();
}

// The part of type T at `address` of `bus`, kept alive while the caller uses it.
template <class T>
std::shared_ptr<T> PartAt(const I2CBus& bus, uint8_t address, const char* what) {
    // A null device and a device of another type both leave the cast as null, so the one check
    // below covers both and callers never get a null pointer.
    auto part = std::dynamic_pointer_cast<T>(bus.Device(address));
    if (!part) throw std::logic_error(std::string("sim: no ") + what + " on the bus");
    return part;
}

// The starting point for reaching everything behind the backplane. It throws std::logic_error when
// no BackplaneFpga sits at its address, so the calls built on it need SetBackplane to have put one
// there.
std::shared_ptr<BackplaneFpga> Fpga(const BoardModel& board) {
    return PartAt<BackplaneFpga>(ModuleBus(board), BACKPLANE_ADDRESS, "backplane");
}

std::shared_ptr<OnChipFlash> Flash(const BoardModel& board) {
    auto fpga = Fpga(board);
    if (fpga->Flash() == nullptr) throw std::logic_error("sim: this backplane has no flash access");
    // The pointer refers to the flash but shares ownership of the FPGA. The flash thus stays valid
    // while the caller holds it, even if the backplane is replaced meanwhile, and is never deleted
    // through this pointer.
    return {fpga, fpga->Flash()};
}

// Takes two hops: the multiplexer on the backplane's own bus, then the part behind the given
// channel. The potentiometers share one address, so only the channel tells them apart. It is
// passed to the lookup directly, with no write to the multiplexer's control register.
std::shared_ptr<DigitalPotentiometer> Potentiometer(const BoardModel& board, uint32_t channel) {
    auto mux = PartAt<I2CMux>(Fpga(board)->Bus(), VOLTRIM_MUX_ADDRESS, "multiplexer");
    auto pot = std::dynamic_pointer_cast<DigitalPotentiometer>(
        mux->Device(channel, VOLTRIM_POTENTIOMETER_ADDRESS));
    if (!pot) throw std::logic_error("sim: no potentiometer behind that channel");
    return pot;
}

std::shared_ptr<IOExpander> Expander(const BoardModel& board) {
    return PartAt<IOExpander>(Fpga(board)->Bus(), VOLTRIM_EXPANDER_ADDRESS, "I/O expander");
}

// Throws when the backplane carries no such controller, so callers for which the HV supply is
// optional have to do the lookup themselves, as SetBackplaneTiming does.
std::shared_ptr<AmporaController> Controller(const BoardModel& board) {
    return PartAt<AmporaController>(Fpga(board)->Bus(), AMPORA_CONTROLLER_ADDRESS,
                                    "HV supply controller");
}

}  // namespace

void Board::SetBackplane(const BackplaneSetup& setup) {
    FaultRecord& faults = model_->Faults();
    // These records are cleared before the new backplane is attached, since it is handed the same
    // FaultRecord: whatever it records from then on is kept.
    for (BoardFault fault :
         {BoardFault::BackplaneFlashBusyStuck, BoardFault::BackplaneI2cAddressNacks,
          BoardFault::BackplaneI2cBusyStuck}) {
        faults.Clear(fault);
    }
    AttachBackplane(ModuleBus(*model_), faults, setup);
}

// A null device takes the backplane's place at its address. Parts that a caller still holds
// through a shared pointer live on until it lets go of them.
void Board::RemoveBackplane() {
    ModuleBus(*model_).Attach(BACKPLANE_ADDRESS, nullptr);
}

void Board::SetBackplaneTiming(const BackplaneTiming& timing) {
    auto fpga = Fpga(*model_);
    fpga->SetTiming(timing);
    // A plain cast instead of Controller(), which would throw: a backplane without an HV supply
    // still gets its FPGA timing, and only the ramp is skipped.
    auto controller =
        std::dynamic_pointer_cast<AmporaController>(fpga->Bus().Device(AMPORA_CONTROLLER_ADDRESS));
    if (controller) controller->SetRampPerVolt(timing.hvRampPerVolt);
}

void Board::SetBackplaneFirmwareVersion(uint32_t version) {
    Fpga(*model_)->Version().SetId(version);
}

uint32_t Board::BackplaneFirmwareVersion() const {
    return Fpga(*model_)->Version().Id();
}

uint32_t Board::BackplaneOutputs() const {
    auto fpga = Fpga(*model_);
    // Throwing keeps a backplane without a control block distinct from one whose outputs all read
    // 0.
    if (fpga->Control() == nullptr)
        throw std::logic_error("sim: this backplane has no control block");
    return fpga->Control()->Output();
}

std::vector<uint32_t> Board::BackplaneFlash(uint32_t first, uint32_t count) const {
    return Flash(*model_)->Words(first, count);
}

// Programs the flash model directly, with no I2C transfer from the host. `first` is the index at
// which `words` begins, the same numbering that BackplaneFlash reads back with.
void Board::SetBackplaneFlash(uint32_t first, const std::vector<uint32_t>& words) {
    Flash(*model_)->Program(first, words);
}

uint32_t Board::BackplaneFlashControl() const {
    return Flash(*model_)->Control();
}

// These are the events of the bus behind the FPGA, not of the module's bus on which the FPGA
// itself sits.
std::vector<I2cEvent> Board::BackplaneI2cEvents(uint8_t address) const {
    return Fpga(*model_)->Bus().Events(address);
}

// The device joins the bus behind the FPGA, so a backplane must be in place first; otherwise the
// lookup throws and nothing is attached.
void Board::AttachBackplaneI2cDevice(uint8_t address, std::shared_ptr<I2CSlave> device) {
    Fpga(*model_)->Bus().Attach(address, std::move(device));
}

uint16_t Board::VoltrimPosition(uint32_t channel) const {
    return Potentiometer(*model_, channel)->Position();
}

uint32_t Board::VoltrimRefusedWrites(uint32_t channel) const {
    return Potentiometer(*model_, channel)->RefusedWrites();
}

uint8_t Board::VoltrimMuxControl() const {
    return PartAt<I2CMux>(Fpga(*model_)->Bus(), VOLTRIM_MUX_ADDRESS, "multiplexer")->Control();
}

uint8_t Board::VoltrimOutputs() const {
    return Expander(*model_)->Outputs();
}

std::vector<IOExpander::Change> Board::VoltrimOutputChanges() const {
    return Expander(*model_)->Changes();
}

uint8_t Board::AmporaSetting() const {
    return Controller(*model_)->Setting();
}

bool Board::AmporaEnabled() const {
    return Controller(*model_)->Enabled();
}

double Board::AmporaOutput() const {
    return Controller(*model_)->Output();
}

void Board::SetBackplaneFlashBusyStuck(bool stuck) {
    // Looked up before the record is cleared, so a backplane without flash access throws and
    // leaves the record as it was.
    auto flash = Flash(*model_);
    model_->Faults().Clear(BoardFault::BackplaneFlashBusyStuck);
    flash->SetBusyStuck(stuck);
}

void Board::SetHvSupplyNacks(bool nacks) {
    auto fpga = Fpga(*model_);
    model_->Faults().Clear(BoardFault::BackplaneI2cAddressNacks);
    // Walks the whole address range and changes only the supply's addresses; other devices on the
    // bus keep answering as before. The 8-bit counter can end the loop only while ADDRESSES is at
    // most 255.
    for (uint8_t address = 0; address < I2CBus::ADDRESSES; ++address) {
        if (IsSupplyAddress(address)) fpga->Bus().SetAddressNacks(address, nacks);
    }
}

void Board::SetHvSupplyOverload(bool overloaded) {
    model_->Faults().Clear(BoardFault::HvSupplyOverload);
    // The pointer doubles as the switch: the address of the fault record turns the overload on,
    // null turns it off.
    Controller(*model_)->SetOverloaded(overloaded ? &model_->Faults() : nullptr);
}

void Board::SetBackplaneI2cBusyStuck(bool stuck) {
    auto fpga = Fpga(*model_);
    model_->Faults().Clear(BoardFault::BackplaneI2cBusyStuck);
    // Acts on the FPGA's host side, whereas the supply's address faults are set on the bus behind
    // it.
    fpga->Host().SetBusyStuck(stuck);
}

}  // namespace sim
