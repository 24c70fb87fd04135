// The main job on the simulated board, for the default phantom: frames of plane waves acquired
// through the driver's whole path (the echo synthesis included), and the B-mode image formed
// from one frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Ostrel.h"
#include "ostrel/scan/BMode.h"
#include "ostrel/scan/Recording.h"
#include "ostrel/scan/Session.h"
#include "ostrel/scan/Uff.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"
#include "sim/medium/EchoSynthesis.h"
#include "sim/medium/Phantom.h"

namespace {

namespace scan = ostrel::scan;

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

void MainJob(benchmark::State& state) {
    const scan::Sequence sequence = Program(static_cast<uint32_t>(state.range(0)));
    const double start = ProcessSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(Acquire(sequence, FRAMES));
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

// A frame into the recording: its receives assembled into waves, appended, the file flushed.
void RecordFrame(benchmark::State& state) {
    const scan::Sequence sequence = Program(static_cast<uint32_t>(state.range(0)));
    const std::vector<int16_t> frame = Acquire(sequence, 1);
    const std::string path = "/tmp/main_job_bench.uff";
    scan::UffWriter writer(path, scan::Describe(sequence, 100));
    for (auto _ : state) writer.Append(scan::AssembleWaves(sequence, frame.data()));
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * sequence.waves.size() *
                                               scan::ELEMENTS * sequence.samples * sizeof(float)) /
                               1e6,
                           benchmark::Counter::kIsRate);
    writer.Close();
    std::remove(path.c_str());
}
BENCHMARK(RecordFrame)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
