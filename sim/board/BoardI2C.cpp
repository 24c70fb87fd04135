// The board API of the module's I2C bus and its host core (sim/Board.h).

#include <memory>
#include <stdexcept>
#include <utility>

#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "sim/board/BoardModel.h"
#include "sim/board/cores/I2C.h"
#include "sim/board/i2c/I2CRegisterDevice.h"

namespace sim {

namespace {

namespace map = kaldo::board;

// The bus belongs to the host core's model, so the functions of this API reach a device in two
// steps: the core by its window, then the device by its bus address.
I2C& CoreOf(const BoardModel& board) {
    return board.Find<I2C>(map::BAR, map::I2C);
}

I2CBus& BusOf(const BoardModel& board) {
    return CoreOf(board).Bus();
}

I2CRegisterDevice& RegisterDeviceAt(const BoardModel& board, uint8_t address) {
    // The pointer cast turns both an empty address and a device of another type into null, so one
    // check covers the two cases. The reference handed back carries no ownership.
    auto* device = dynamic_cast<I2CRegisterDevice*>(BusOf(board).Device(address).get());
    if (device == nullptr) throw std::logic_error("sim: no I2C register device at that address");
    return *device;
}

}  // namespace

void Board::AttachI2cRegisterDevice(uint8_t address, uint32_t width) {
    // The bus gets the new device as a shared pointer, and no other reference is kept here; later
    // calls find the device again by its address.
    BusOf(*model_).Attach(address, std::make_shared<I2CRegisterDevice>(width));
}

void Board::AttachI2cDevice(uint8_t address, std::shared_ptr<I2CSlave> device) {
    // The caller's share moves on to the bus. A test that keeps its own copy of the pointer can go
    // on using the device directly, whatever its type.
    BusOf(*model_).Attach(address, std::move(device));
}

void Board::DetachI2cDevice(uint8_t address) {
    // A null device stands for an empty address, so detaching is an attach of nothing.
    BusOf(*model_).Attach(address, nullptr);
}

uint32_t Board::I2cRegister(uint8_t address, uint8_t reg) const {
    return RegisterDeviceAt(*model_, address).Register(reg);
}

void Board::SetI2cRegister(uint8_t address, uint8_t reg, uint32_t value) {
    RegisterDeviceAt(*model_, address).SetRegister(reg, value);
}

std::vector<I2cEvent> Board::I2cEvents(uint8_t address) const {
    return BusOf(*model_).Events(address);
}

void Board::ClearI2cEvents() {
    BusOf(*model_).ClearEvents();
}

void Board::SetI2cAddressNacks(uint8_t address, bool nacks) {
    // The bus is fetched before the record is cleared, so a failed lookup leaves the record alone;
    // clearing before the setting keeps earlier firings out of the new one. The other two fault
    // switches below follow the same order.
    I2CBus& bus = BusOf(*model_);
    model_->Faults().Clear(BoardFault::I2cAddressNacks);
    bus.SetAddressNacks(address, nacks);
}

void Board::SetI2cBusyStuck(bool stuck) {
    I2C& core = CoreOf(*model_);
    model_->Faults().Clear(BoardFault::I2cBusyStuck);
    core.SetBusyStuck(stuck);
}

void Board::SetI2cClockStretch(uint8_t address, std::chrono::microseconds perByte) {
    I2CBus& bus = BusOf(*model_);
    model_->Faults().Clear(BoardFault::I2cClockStretch);
    bus.SetStretch(address, perByte);
}

}  // namespace sim
