// The main job on the simulated board, for the default phantom as a board configured with
// medium=default has it: frames of plane waves acquired through the driver's whole path (the echo
// synthesis and its cache included), and the B-mode image formed from one frame. The first frame
// synthesises every receive; later frames reuse them from the cache and add their noise; without
// the cache every frame is synthesised afresh.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "Ostrel.h"
#include "ostrel/scan/BMode.h"
#include "ostrel/scan/Recording.h"
#include "ostrel/scan/Session.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"
#include "sim/config/BoardSetup.h"
#include "sim/medium/EchoCache.h"
#include "sim/medium/Phantom.h"

namespace {

namespace scan = ostrel::scan;

constexpr uint32_t FRAMES = 4;

// The echoes of the default phantom with noise, as the board's settings make them.
sim::EchoCache& Echoes() {
    static const std::shared_ptr<sim::EchoCache> echoes = [] {
        sim::BoardSettings settings;
        settings.medium = "default";
        settings.noise = 40.0f;
        return sim::EchoesOf(settings);
    }();
    return *echoes;
}

// One brought-up board with the default phantom in front of it.
IOstrel& Module() {
    static std::unique_ptr<IOstrel> module = [] {
        sim::Bus::Instance().Configure(1);
        sim::Bus::Instance().GetBoard(0).AttachEchoSource(
            std::shared_ptr<sim::EchoCache>(&Echoes(), [](sim::EchoCache*) {}));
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

scan::Sequence Program(uint32_t angles) {
    scan::SequenceSettings settings;
    settings.angles = angles;
    scan::Sequence sequence = scan::PlanSequence(settings);
    scan::ProgramSequence(Module(), sequence);
    return sequence;
}

// `frames` frames through a session; the last one.
std::vector<int16_t> Acquire(const scan::Sequence& sequence, uint32_t frames) {
    scan::Session session(Module(), sequence);
    session.Start();
    std::vector<int16_t> last;
    for (uint32_t taken = 0; taken < frames;) {
        if (auto frame = session.Next(std::chrono::seconds(10))) {
            last = std::move(frame->rows);
            ++taken;
        }
    }
    session.Stop();
    return last;
}

// Frames per second and processor time per frame of `frames` frames per iteration; `before`
// runs ahead of each iteration, untimed.
void Frames(benchmark::State& state, uint32_t frames, const std::function<void()>& before) {
    const scan::Sequence sequence = Program(static_cast<uint32_t>(state.range(0)));
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        before();
        const double start = ProcessSeconds();
        state.ResumeTiming();
        benchmark::DoNotOptimize(Acquire(sequence, frames));
        cpu += ProcessSeconds() - start;
    }
    const double total = static_cast<double>(state.iterations() * frames);
    state.counters["frames/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["cpu s/frame"] = cpu / total;
    state.counters["MB/s"] =
        benchmark::Counter(total * sequence.FrameBytes() / 1e6, benchmark::Counter::kIsRate);
}

// Steady state: the firings' receives are in the cache, each frame gets its own noise.
void MainJob(benchmark::State& state) {
    Echoes().SetCaching(true);
    Acquire(Program(static_cast<uint32_t>(state.range(0))), 1);  // fills the cache
    Frames(state, FRAMES, [] {});
}
// Real time: the board's and the synthesis's threads do the work.
BENCHMARK(MainJob)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first frame after the medium (or a shaping setting) changed: every receive synthesised.
void MainJobFirstFrame(benchmark::State& state) {
    Echoes().SetCaching(true);
    Frames(state, 1, [] {
        Echoes().SetMedium(sim::MakePhantom(sim::DefaultLayout(), sim::PhantomKind::Default, 1));
    });
}
BENCHMARK(MainJobFirstFrame)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Without the cache: every frame synthesised afresh, what the cache saves.
void MainJobWithoutCache(benchmark::State& state) {
    Echoes().SetCaching(false);
    Frames(state, FRAMES, [] {});
    Echoes().SetCaching(true);
}
BENCHMARK(MainJobWithoutCache)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BModeImage(benchmark::State& state) {
    const scan::Sequence sequence = Program(static_cast<uint32_t>(state.range(0)));
    const std::vector<int16_t> frame = Acquire(sequence, 1);
    const scan::Recording recording = scan::Describe(sequence, 100);
    scan::BModeSettings settings;
    settings.depth = sequence.settings.depth;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            scan::FormBMode(recording, scan::AssembleWaves(sequence, frame.data()), settings));
    }
}
BENCHMARK(BModeImage)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
