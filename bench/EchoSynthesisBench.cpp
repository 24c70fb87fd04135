// Echo synthesis of the default phantom alone (no board, no driver): one frame is a plane wave
// at 0 degrees received on all 128 elements, four receives of 32 channels, 42 mm deep.
#include <benchmark/benchmark.h>

#include <vector>

#include "sim/medium/EchoSynthesis.h"
#include "sim/medium/Phantom.h"

namespace {

constexpr uint32_t LENGTH = 1800;  // 42 mm and back at 32.5 MHz, with the pulse

void SpeckleFrame(benchmark::State& state) {
    const auto threads = static_cast<uint32_t>(state.range(0));
    const sim::Medium medium = sim::MakePhantom(sim::DefaultLayout(), sim::PhantomKind::Default, 1);
    sim::EchoSynthesis synthesis(medium, {}, {32.5e6f, 10000.0f, threads});
    sim::EchoFiring firing;
    firing.txClock = 130e6f;
    firing.frequency = 5e6f;
    firing.halfPeriods = 2;
    firing.txAperture.set();
    sim::ReceiveSetup setup{};
    setup.length = LENGTH;
    setup.decimation = 1;
    for (uint8_t r = 0; r < 32; ++r) setup.map[r] = r;
    std::vector<int16_t> rows(LENGTH * 32);
    for (auto _ : state) {
        for (uint32_t q = 0; q < 4; ++q) {
            firing.rxAperture.reset();
            for (uint32_t e = 32 * q; e < 32 * q + 32; ++e) firing.rxAperture.set(e);
            synthesis.Synthesize(firing, setup, rows.data());
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["scatterers"] = static_cast<double>(medium.scatterers.size());
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time: the work runs on the synthesis's own threads too.
BENCHMARK(SpeckleFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
