#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pcie/Platform.h"
#include "sim/board/FaultTable.h"
#include "sim/bus/AccessLog.h"
#include "sim/bus/DmaMemory.h"
#include "sim/config/SimSettings.h"

namespace sim {

class Board;
class BoardModel;

// Everything the simulated bus holds: its boards, the driver's state, DMA memory, the access log,
// and the settings of the sim API. One per process, built on first use with
// one healthy board, and never destroyed: boards keep their state for the life of the process,
// like hardware, and no exit-time teardown races a driver that is still running.
class BusState {
public:
    static constexpr uint32_t DEFAULT_VERSION = 1450;
    static constexpr size_t DEFAULT_BOARDS = 1;

    static BusState& Get();

    // Guards the boards and every setting and counter below, but not the log, the DMA memory and
    // the interrupt lines, which lock for themselves.
    std::mutex& Mutex() { return mutex_; }

    // Lock held for all of these. Configure(count) gives `count` default boards;
    // Configure(settings) the boards the settings describe. Both clear a configuration error.
    void Configure(size_t count);
    void Configure(const SimSettings& settings);
    // Configure(settings()), or, when they cannot be taken, one healthy board and the error.
    void ConfigureOrRecordError(const std::function<SimSettings()>& settings);
    size_t BoardCount() const { return boards_.size(); }
    Board& BoardAt(size_t index);
    BoardModel* BoardAt(const platform::PciSlot& slot);
    BoardModel* OpenBoard(platform::DeviceHandle handle);  // nullptr unless a valid open handle
    size_t OpenDevices() const;
    static platform::PciSlot SlotOf(uint32_t index);
    static BoardModel& ModelOf(Board& board);

    // Members that lock for themselves. Each board has its own interrupt thread.
    AccessLog log;
    DmaMemory dma;

    // Guarded by Mutex().
    FaultTable faults;
    bool driverOpen = false;
    uint32_t debugOptions = 0;
    uint32_t version = DEFAULT_VERSION;
    bool openFailureReturnsHandle = false;
    uint32_t lastContigLockSize = 0;
    void* lastContigLockPointer = nullptr;
    uint32_t lastLockOptions = 0;
    size_t cpuSyncs = 0;
    size_t ioSyncs = 0;
    SimSettings settings;     // what the boards were configured with
    std::string configError;  // the settings from outside that could not be taken

private:
    BusState();
    void ResetSettings();

    std::mutex mutex_;
    std::vector<std::unique_ptr<Board>> boards_;
};

}  // namespace sim
