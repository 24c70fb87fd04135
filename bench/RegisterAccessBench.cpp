// Costs of the driver's basic steps on the simulated board: a register access that traps into
// the board model, an access to a memory page (tables), and a call trace with no TRACE sink.
#include <benchmark/benchmark.h>

#include <memory>

#include "Logger.h"
#include "logging/Trace.h"
#include "module/BoardMap.h"
#include "pcie/PCIDevice.h"
#include "pcie/RegisterBlock.h"

namespace {

using namespace kaldo;

struct Board {
    std::shared_ptr<velor::Logger> logger = std::make_shared<velor::LoggerImpl>();
    PCIDevice device{board::VENDOR_ID, board::DEVICE_ID, 0, logger};
};

Board& OpenBoard() {
    static Board instance;
    return instance;
}

void TrappedRegisterRead(benchmark::State& state) {
    RegisterBlock status(&OpenBoard().device, board::BAR, board::STATUS_PIO);
    for (auto _ : state) benchmark::DoNotOptimize(status.Read(0));
}
BENCHMARK(TrappedRegisterRead);

void TrappedRegisterWrite(benchmark::State& state) {
    RegisterBlock control(&OpenBoard().device, board::BAR, board::CONTROL_PIO);
    for (auto _ : state) control.Write(0, 0x5);
}
BENCHMARK(TrappedRegisterWrite);

void MemoryPageWrite(benchmark::State& state) {
    RegisterBlock entries(&OpenBoard().device, board::BAR, board::SEQUENCER);
    uint32_t i = 0;
    for (auto _ : state) {
        entries.Write(4 * (i & 0xFF), i);
        ++i;
    }
}
BENCHMARK(MemoryPageWrite);

void TraceWithoutSink(benchmark::State& state) {
    velor::LoggerImpl logger;
    uint16_t firing = 0;
    for (auto _ : state) {
        velor::Trace(logger,
                     "Calling: 'SetTxDelay' with params: (int) channel = {} value = {} firing = {}",
                     5, 1e-05f, firing++);
    }
}
BENCHMARK(TraceWithoutSink);

}  // namespace

BENCHMARK_MAIN();
