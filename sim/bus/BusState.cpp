/*
 * Builds and replaces the boards of the bus, and finds them by index, PCI slot or device handle.
 * Configuring checks first, then builds default boards, resets the settings and last applies what
 * was given to each board. The constructor takes the same path, falling back to the default board
 * when the outside settings throw.
 */
#include "sim/bus/BusState.h"

#include <stdexcept>
#include <string>

#include "sim/board/Board.h"
#include "sim/board/BoardModel.h"
#include "sim/config/BoardSetup.h"
#include "sim/config/SimConfig.h"

namespace sim {

namespace {

constexpr uint32_t FIRST_BUS_NUMBER = 1;  // bus 0 holds the host bridge

}  // namespace

BusState& BusState::Get() {
    static BusState* const state = new BusState();
    return *state;
}

// The bus starts with the settings given from outside; settings that cannot be taken leave one
// healthy board and the error, which fails DriverOpen.
BusState::BusState() {
    // The Configure functions expect the lock to be held and do not take it themselves.
    std::lock_guard lock(mutex_);
    ConfigureOrRecordError([] { return Resolve(EnvironmentAssignments()); });
}

void BusState::ConfigureOrRecordError(const std::function<SimSettings()>& settings) {
    try {
        // The parameter hides the member of the same name. It is called inside the try, so an
        // error in producing the settings is recorded just like one in applying them.
        Configure(settings());
    } catch (const std::exception& e) {
        Configure(DEFAULT_BOARDS);
        // Set after Configure, whose ResetSettings would clear it.
        configError = e.what();
    }
}

// Leaves driverOpen and debugOptions as they are.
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
    configError.clear();
}

void BusState::Configure(size_t count) {
    // Both checks come before any change, so a refused call leaves the boards and settings as they
    // were.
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
    settings = SimSettings{};
    settings.boards = static_cast<uint32_t>(count);
    settings.board.assign(count, BoardSettings{});
}

void BusState::Configure(const SimSettings& given) {
    // Resets everything to defaults first. The settings are stored last, so if a board's set-up
    // throws, the member still describes default boards.
    Configure(given.boards);
    for (uint32_t i = 0; i < given.boards; ++i) SetUpBoard(*boards_[i], given.board[i]);
    settings = given;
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
        // A handle is the address of a board's model. It is only compared, not dereferenced, so
        // null or a closed board's handle gives nullptr.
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
    // Each board sits alone on its bus: index 0 is bus 1, index 2 is bus 3, with slot and function
    // 0.
    return {FIRST_BUS_NUMBER + index, 0, 0};
}

BoardModel& BusState::ModelOf(Board& board) {
    return *board.model_;
}

}  // namespace sim
