// The beamformer on the default phantom's echoes: frames per second of the B-mode image (analytic
// channel data, delay-and-sum on every core, envelope, log compression) for one plane wave and
// for five, on 0.1 mm pixels over the array's 38 mm and 42 mm deep; the delay-and-sum's rate in
// interpolated samples per second; and this machine's memory bandwidth, the roofline those
// samples would meet if each came from memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "Echoes.h"
#include "imaging/Beamformer.h"
#include "imaging/ChannelData.h"
#include "imaging/Display.h"
#include "imaging/Envelope.h"
#include "sim/medium/Phantom.h"

namespace {

constexpr float MM = 1e-3f;
const imaging::Grid GRID{-19 * MM, 0.1f * MM, 381, 0.0f, 0.1f * MM, 421};

const std::vector<imaging::Shot>& Shots(uint32_t angles) {
    static std::vector<std::vector<imaging::Shot>> cache(6);
    if (cache[angles].empty()) {
        std::vector<imaging::Transmit> waves;
        for (uint32_t a = 0; a < angles; ++a) {
            const float degrees = angles == 1 ? 0.0f : -10.0f + 20.0f * a / (angles - 1);
            waves.push_back(echoes::PlaneWave(degrees));
        }
        cache[angles] = echoes::Record(
            sim::MakePhantom(sim::DefaultLayout(), sim::PhantomKind::Default, 1), waves, 42 * MM);
    }
    return cache[angles];
}

// Processor time of every thread of the process: on a machine shared with other work, what a
// frame costs whatever else runs.
double ProcessSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Samples one shot interpolates: each column's elements over the rows in their aperture.
double Interpolations(const imaging::Grid& grid, float fNumber) {
    const imaging::Geometry g = echoes::ProbeGeometry();
    double count = 0;
    for (uint32_t c = 0; c < grid.columns; ++c) {
        for (uint32_t e = 0; e < g.elements; ++e) {
            const float top = 2 * fNumber * std::abs(grid.X(c) - g.ElementX(e));
            const float first = std::ceil((top - grid.z0) / grid.dz);
            count += std::max(0.0f, static_cast<float>(grid.rows) - std::max(first, 0.0f));
        }
    }
    return count;
}

// Frames and samples per second of real time; processor seconds per frame, and the frames per
// second all of this machine's cores would give at that cost.
void Counters(benchmark::State& state, uint32_t angles, const imaging::Grid& grid, double start) {
    const auto frames = static_cast<double>(state.iterations());
    const double cpu = (ProcessSeconds() - start) / frames;
    state.counters["cpu ms/frame"] = cpu * 1e3;
    state.counters["frames/s at cpu"] = std::thread::hardware_concurrency() / cpu;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["samples/s"] = benchmark::Counter(
        frames * angles * Interpolations(grid, imaging::BeamformSettings{}.fNumber),
        benchmark::Counter::kIsRate);
}

// The picture from the shots: what a live view does per frame.
void BModeFrame(benchmark::State& state) {
    const auto angles = static_cast<uint32_t>(state.range(0));
    const auto& shots = Shots(angles);
    imaging::Beamformer beamformer(echoes::ProbeGeometry(), GRID);
    const double start = ProcessSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(imaging::LogCompress(beamformer.Envelope(shots), 50.0f));
    }
    Counters(state, angles, GRID, start);
}
BENCHMARK(BModeFrame)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The delay-and-sum of the samples as recorded, alone.
void RfSum(benchmark::State& state) {
    const auto angles = static_cast<uint32_t>(state.range(0));
    const auto& shots = Shots(angles);
    imaging::Beamformer beamformer(echoes::ProbeGeometry(), GRID);
    const double start = ProcessSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(beamformer.Rf(shots));
    Counters(state, angles, GRID, start);
}
BENCHMARK(RfSum)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The analytic channel data alone: every element's samples with their Hilbert transform.
void ChannelLoad(benchmark::State& state) {
    const auto angles = static_cast<uint32_t>(state.range(0));
    const auto& shots = Shots(angles);
    imaging::ChannelData channels;
    const double start = ProcessSeconds();
    for (auto _ : state) channels.Load(shots, echoes::ProbeGeometry().elements, true, 0);
    state.counters["cpu ms/frame"] =
        (ProcessSeconds() - start) / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(ChannelLoad)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The way the image was formed before: a radio-frequency image on rows an eighth of a
// wavelength apart, its envelope along each column, resampled onto 0.1 mm pixels.
void RfThenEnvelope(benchmark::State& state) {
    const auto angles = static_cast<uint32_t>(state.range(0));
    const auto& shots = Shots(angles);
    imaging::Grid fine = GRID;
    fine.dz = 1540.0f / echoes::FREQUENCY / 8;
    fine.rows = static_cast<uint32_t>(42 * MM / fine.dz) + 1;
    imaging::Beamformer beamformer(echoes::ProbeGeometry(), fine);
    const double start = ProcessSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(imaging::LogCompress(
            imaging::Resample(imaging::Envelope(beamformer.Rf(shots)), 0.1f * MM), 50.0f));
    }
    Counters(state, angles, fine, start);
}
BENCHMARK(RfThenEnvelope)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Read bandwidth of main memory: each thread sums its own part of a 1 GiB buffer.
void MemoryRead(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    // Integer words: their sum may be reordered, so the loop vectorises and memory sets its pace.
    const size_t count = (size_t{1} << 30) / sizeof(uint32_t);
    std::vector<uint32_t> buffer(count, 1);
    std::vector<uint32_t> sums(threads);
    for (auto _ : state) {
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const size_t part = count / threads;
                sums[t] = std::reduce(&buffer[t * part], &buffer[t * part] + part, 0u);
            });
        }
    }
    benchmark::DoNotOptimize(sums.data());
    state.counters["GB/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) *
                               static_cast<double>(count * sizeof(uint32_t)) / 1e9,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(MemoryRead)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
