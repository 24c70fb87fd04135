// The main job on the simulated board, for the default phantom: frames of plane waves acquired
// through the driver's whole path (the echo synthesis included), and the B-mode image formed
// from one frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

#include "Ostrel.h"
#include "acquisition/Acquisition.h"
#include "acquisition/BMode.h"
#include "sim/board/Board.h"
#include "sim/medium/EchoSynthesis.h"
#include "sim/medium/Phantom.h"
#include "sim/bus/SimBus.h"

namespace {

constexpr uint32_t FRAMES = 4;

// One brought-up board with the default phantom in front of it.
IOstrel& Module() {
    static std::unique_ptr<IOstrel> module = [] {
        sim::Bus::Instance().Configure(1);
        sim::Bus::Instance().GetBoard(0).AttachEchoSource(std::make_shared<sim::EchoSynthesis>(
            sim::MakePhantom(sim::DefaultLayout(), sim::PhantomKind::Default, 1)));
        std::unique_ptr<IOstrel> m(GetOstrel(0));
        for (int step = 1; step <= 4; ++step) m->Initialize(step);
        return m;
    }();
    return *module;
}

// Processor time of every thread of the process: on a shared machine the work a frame takes,
// whatever else runs.
double ProcessSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

acquisition::Sequence Program(uint32_t angles) {
    acquisition::SequenceSettings settings;
    settings.angles = angles;
    const acquisition::Sequence sequence = acquisition::PlanSequence(settings);
    acquisition::ProgramFirings(Module(), sequence);
    return sequence;
}

void MainJob(benchmark::State& state) {
    const acquisition::Sequence sequence = Program(static_cast<uint32_t>(state.range(0)));
    const double start = ProcessSeconds();
    for (auto _ : state) {
        acquisition::Acquire(Module(), sequence, FRAMES,
                             [](uint32_t, const int16_t* rows) { benchmark::DoNotOptimize(rows); });
    }
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * FRAMES), benchmark::Counter::kIsRate);
    state.counters["cpu s/frame"] =
        (ProcessSeconds() - start) / static_cast<double>(state.iterations() * FRAMES);
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * FRAMES * sequence.FrameBytes()) / 1e6,
        benchmark::Counter::kIsRate);
}
// Real time: the board's and the synthesis's threads do the work.
BENCHMARK(MainJob)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BModeImage(benchmark::State& state) {
    const acquisition::Sequence sequence = Program(static_cast<uint32_t>(state.range(0)));
    std::vector<int16_t> frame(sequence.FrameBytes() / sizeof(int16_t));
    acquisition::Acquire(Module(), sequence, 1, [&](uint32_t, const int16_t* rows) {
        std::copy(rows, rows + frame.size(), frame.begin());
    });
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            acquisition::PictureOf(acquisition::EnvelopeOf(sequence, frame.data()), 50.0f));
    }
}
BENCHMARK(BModeImage)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
