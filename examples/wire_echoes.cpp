// Finds the echoes of a column of wire targets in front of the probe. The board fires a plane
// wave from all 128 elements and receives on the 32 elements above the column (x = -8 mm); the
// host forms one line of the image straight down the column by delay and sum, and reports the
// depths of its strongest echoes, frame after frame. Run on the simulated board with a medium
// configured (OSTREL_SIM_CONFIG naming a file with "medium": "default"), the wires are at 8, 16,
// 24 and 32 mm.
//
// Built with CMake: find_package(Ostrel), target_link_libraries(... Ostrel::Ostrel).
#include <ostrel/Ostrel.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

constexpr uint32_t FRAMES = 4;
constexpr uint32_t SAMPLES = 1792;  // rows per receive: 55 us, 42 mm of depth
constexpr uint32_t CHANNELS = 32;
constexpr uint32_t FIRST_ELEMENT = 21;     // elements 21..52 lie above x = -8 mm
constexpr uint32_t TRIGGER_PERIOD = 2000;  // microseconds from one firing to the next
constexpr size_t FRAME_BYTES = SAMPLES * CHANNELS * sizeof(int16_t);  // whole 4 KiB pages
constexpr uint32_t WIRES = 4;

constexpr double SAMPLE_RATE = 32.5e6;  // Hz: the front end's ADC clock
constexpr double SOUND = 1540.0;        // m/s
constexpr double PITCH = 0.3e-3;        // m between element centres
constexpr double LINE_X = -8e-3;        // m: the line under the wires
constexpr double MM = 1e-3;

struct Frames {
    std::mutex mutex;
    std::condition_variable arrived;
    uint32_t count = 0;

    void Arrived() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        arrived.notify_all();
    }
    bool WaitFor(uint32_t n) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return count >= n; });
    }
};

void ProgramFiring(IOstrel& module) {
    module.SetNumberOfFirings(1);
    for (int e = 0; e < 128; ++e) module.SetTxDelay(static_cast<uint8_t>(e), 0.0f, 0);
    module.SetTxFreqency(5e6f, 0);
    module.SetTxHalfPeriods(2, 0);
    module.SetTxInvert(0, 0);
    module.SetTxAperture(0, 128, 0);
    module.SetRxAperture(FIRST_ELEMENT, CHANNELS, 0);
    std::vector<uint8_t> identity(CHANNELS);
    for (uint8_t r = 0; r < CHANNELS; ++r) identity[r] = r;
    module.SetRxChannelMapping(identity, 0);
}

// Output channel r carries the element of the aperture on front-end input r (element mod 32).
double ElementX(uint32_t channel) {
    const uint32_t element = FIRST_ELEMENT + (channel + CHANNELS - FIRST_ELEMENT) % CHANNELS;
    return (element - 63.5) * PITCH;
}

// Delay and sum down the line: the plane wave reaches depth z at z / c, the echo returns to each
// element over its distance. One value per 0.1 mm from 1 to 42 mm.
std::vector<double> Line(const int16_t* rows) {
    std::vector<double> line;
    for (double z = 1 * MM; z < 42 * MM; z += 0.1 * MM) {
        double sum = 0;
        for (uint32_t r = 0; r < CHANNELS; ++r) {
            const double back = std::hypot(ElementX(r) - LINE_X, z);
            const auto row = static_cast<uint32_t>(std::lround((z + back) / SOUND * SAMPLE_RATE));
            if (row < SAMPLES) sum += rows[row * CHANNELS + r];
        }
        line.push_back(std::abs(sum));
    }
    return line;
}

// Depths (mm) of the strongest echoes, each at least 3 mm from those found before.
std::vector<double> Echoes(const std::vector<double>& line) {
    std::vector<double> depths;
    std::vector<bool> taken(line.size(), false);
    while (depths.size() < WIRES) {
        size_t best = 0;
        for (size_t i = 0; i < line.size(); ++i)
            if (!taken[i] && line[i] > line[best]) best = i;
        if (taken[best]) break;
        depths.push_back(1.0 + 0.1 * static_cast<double>(best));
        for (size_t i = 0; i < line.size(); ++i)
            if (std::abs(static_cast<double>(i) - static_cast<double>(best)) < 30) taken[i] = true;
    }
    std::sort(depths.begin(), depths.end());
    return depths;
}

uint32_t Checksum(const int16_t* rows) {
    uint32_t sum = 2166136261u;  // FNV-1a over the bytes
    const auto* bytes = reinterpret_cast<const uint8_t*>(rows);
    for (size_t i = 0; i < FRAME_BYTES; ++i) sum = (sum ^ bytes[i]) * 16777619u;
    return sum;
}

void Report(uint32_t frame, const int16_t* rows, std::vector<int16_t>& previous) {
    std::printf("Frame %u: checksum 0x%08x, wire echoes at", frame, Checksum(rows));
    for (double depth : Echoes(Line(rows))) std::printf(" %.1f", depth);
    std::printf(" mm");
    if (frame > 0) {
        const bool same = std::equal(previous.begin(), previous.end(), rows);
        std::printf(", %s frame %u", same ? "same samples as" : "differs from", frame - 1);
    }
    std::printf("\n");
    previous.assign(rows, rows + SAMPLES * CHANNELS);
}

void Acquire(IOstrel& module) {
    std::unique_ptr<uint8_t, decltype(&std::free)> storage(
        static_cast<uint8_t*>(std::aligned_alloc(4096, FRAME_BYTES)), &std::free);
    uint8_t* buffer = storage.get();
    if (buffer == nullptr) throw std::bad_alloc();
    Frames frames;
    module.ResetCallbacks();
    module.ClearScheduledReceive();
    module.SetNTriggers(1);
    module.LockDMABuffer(buffer, FRAME_BYTES, false);
    module.PrepareTransferRXBufferToHost(0, buffer, FRAME_BYTES, 0, false);
    module.SetTrigger(TRIGGER_PERIOD, false, 0, false);
    module.ScheduleReceive(0, 0, SAMPLES, 0, 1, 0, {});
    module.ScheduleTransferRXBufferToHost(0, 0, [&frames] { frames.Arrived(); });
    module.MarkEntriesAsReadyForReceive(0, 0);
    module.MarkEntriesAsReadyForTransfer(0, 0);
    // Stops the triggers and takes the buffer back from the board before it is freed.
    auto stop = [&] {
        module.TriggerStop();
        module.WaitForPendingTransfers();
        module.ResetCallbacks();
        module.ReleaseHostBuffer(buffer, FRAME_BYTES, 0);
    };
    uint32_t taken = 0;
    try {
        module.EnableSequencer(1);
        module.EnableWaitOnReceiveOverflow();
        module.EnableWaitOnTransferOverflow();
        module.TriggerStart();
        std::vector<int16_t> previous;
        for (; taken < FRAMES && frames.WaitFor(taken + 1); ++taken) {
            Report(taken, reinterpret_cast<const int16_t*>(buffer), previous);
            module.SyncReceive();  // the board may receive and transfer into it again
            module.SyncTransfer();
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
    if (taken < FRAMES) throw std::runtime_error("the board stopped delivering frames");
}

}  // namespace

int main() {
    try {
        std::unique_ptr<IOstrel> module(GetOstrel(0));
        for (int step = 1; step <= 4; ++step) module->Initialize(step);
        ProgramFiring(*module);
        Acquire(*module);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wire_echoes: %s\n", e.what());
        return 1;
    }
    return 0;
}
