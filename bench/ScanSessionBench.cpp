// Frames per second through the scan library's session on simulated board 0: plane waves at
// `angles` steering angles over +-10 degrees, `depth` metres deep, a ring of `buffers` host
// buffers, `period` microseconds between firings. Mode `next` takes each frame as a copy
// (Session::Next), `hold` leaves it in its host buffer and hands it back (Hold, HandBack); both
// read one sample of each frame. python/bench/scan_session.py runs it beside the Python session
// on the same sequence; with OSTREL_SIM=pace=fast the board goes as fast as the host takes frames.
//
//   scan_session_bench FRAMES next|hold [ANGLES DEPTH BUFFERS PERIOD]
//
// Prints "MODE: F frames/s, B MB/s".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Ostrel.h"
#include "ostrel/scan/Session.h"

namespace scan = ostrel::scan;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto WAIT = std::chrono::seconds(60);

// One frame as the host takes it; returns its first sample.
int16_t TakeOne(scan::Session& session, bool hold) {
    if (!hold) {
        const std::optional<scan::Frame> frame = session.Next(WAIT);
        if (!frame) throw std::runtime_error("no frame");
        return frame->rows[0];
    }
    const std::optional<scan::HeldFrame> frame = session.Hold(WAIT);
    if (!frame) throw std::runtime_error("no frame");
    const int16_t first = frame->rows.get()[0];
    session.HandBack();
    return first;
}

void Run(uint32_t frames, bool hold, const scan::SequenceSettings& settings,
         const scan::SessionSettings& sessionSettings) {
    std::unique_ptr<IOstrel> module(GetOstrel(0));
    for (int step = 1; step <= 4; ++step) module->Initialize(step);
    scan::Sequence sequence = scan::PlanSequence(settings);
    scan::ProgramSequence(*module, sequence);
    scan::SessionSettings chosen = sessionSettings;
    if (chosen.triggerPeriod == 0) chosen.triggerPeriod = scan::ShortestTriggerPeriod(sequence);
    scan::Session session(*module, sequence, chosen);
    session.Start();
    long checksum = 0;
    for (uint32_t n = 0; n < sessionSettings.buffers; ++n) checksum += TakeOne(session, hold);
    const auto start = Clock::now();
    for (uint32_t n = 0; n < frames; ++n) checksum += TakeOne(session, hold);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    session.Stop();
    std::printf("%s: %.1f frames/s, %.1f MB/s (checksum %ld)\n", hold ? "hold" : "next",
                frames / seconds,
                frames * static_cast<double>(sequence.FrameBytes()) / seconds / 1e6, checksum);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 7) {
        std::fprintf(stderr,
                     "usage: scan_session_bench FRAMES next|hold [ANGLES DEPTH BUFFERS "
                     "PERIOD]\n(PERIOD 0: the shortest that holds a receive)\n");
        return 2;
    }
    scan::SequenceSettings settings;
    scan::SessionSettings sessionSettings;
    sessionSettings.buffers = 4;
    sessionSettings.triggerPeriod = 0;
    if (argc == 7) {
        settings.angles = static_cast<uint32_t>(std::stoul(argv[3]));
        settings.depth = std::stof(argv[4]);
        sessionSettings.buffers = static_cast<uint32_t>(std::stoul(argv[5]));
        sessionSettings.triggerPeriod = static_cast<uint32_t>(std::stoul(argv[6]));
    }
    try {
        Run(static_cast<uint32_t>(std::stoul(argv[1])), std::string(argv[2]) == "hold", settings,
            sessionSettings);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan_session_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
