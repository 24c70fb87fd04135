#include "sim/bus/BusState.h"

#include <stdexcept>
#include <string>

#include "sim/board/Board.h"
#include "sim/board/BoardModel.h"

namespace sim {

namespace {

constexpr uint32_t FIRST_BUS_NUMBER = 1;  // bus 0 holds the host bridge

}  // namespace

BusState& BusState::Get() {
    static BusState* const state = new BusState();
    return *state;
}

BusState::BusState() {
    std::lock_guard lock(mutex_);
    Configure(DEFAULT_BOARDS);
}

void BusState::ResetSettings() {
    faults.Clear();
    version = DEFAULT_VERSION;
    openFailureReturnsHandle = false;
    lastContigLockSize = 0;
    lastContigLockPointer = nullptr;
    lastLockOptions = 0;
    cpuSyncs = 0;
    ioSyncs = 0;
    dma.SetFragmentation(Fragmentation::OneRun, 1);
    log.Clear();
}

void BusState::Configure(size_t count) {
    if (OpenDevices() != 0)
        throw std::logic_error("sim: close every device before configuring the bus");
    if (count > platform::MAX_SCAN_DEVICES) {
        throw std::invalid_argument("sim: at most " + std::to_string(platform::MAX_SCAN_DEVICES) +
                                    " boards fit on the bus");
    }
    boards_.clear();
    for (uint32_t index = 0; index < count; ++index) {
        auto model = std::make_unique<BoardModel>(index, log, dma);
        boards_.push_back(std::unique_ptr<Board>(new Board(std::move(model))));
    }
    ResetSettings();
}

Board& BusState::BoardAt(size_t index) {
    if (index >= boards_.size()) {
        throw std::out_of_range("sim: no board " + std::to_string(index) + " on the bus");
    }
    return *boards_[index];
}

BoardModel* BusState::BoardAt(const platform::PciSlot& slot) {
    for (const auto& board : boards_) {
        const platform::PciSlot at = SlotOf(board->Index());
        if (at.bus == slot.bus && at.slot == slot.slot && at.function == slot.function) {
            return board->model_.get();
        }
    }
    return nullptr;
}

BoardModel* BusState::OpenBoard(platform::DeviceHandle handle) {
    for (const auto& board : boards_) {
        if (board->model_.get() == handle && board->model_->open) return board->model_.get();
    }
    return nullptr;
}

size_t BusState::OpenDevices() const {
    size_t open = 0;
    for (const auto& board : boards_) open += board->model_->open ? 1 : 0;
    return open;
}

platform::PciSlot BusState::SlotOf(uint32_t index) {
    return {FIRST_BUS_NUMBER + index, 0, 0};
}

BoardModel& BusState::ModelOf(Board& board) {
    return *board.model_;
}

}  // namespace sim
