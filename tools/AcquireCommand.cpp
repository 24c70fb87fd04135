// `ostrel acquire`: brings the board up, runs a sequence of plane, focused or diverging waves
// over a simulated medium through the driver's whole acquisition path, and writes the recording
// in the ultrasound file format and a B-mode picture of the last frame. Ctrl-C stops the
// acquisition cleanly: the recording holds the frames taken, the summary line follows.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "AcquisitionOptions.h"
#include "Command.h"
#include "Ostrel.h"
#include "ostrel/scan/BMode.h"
#include "ostrel/scan/Session.h"
#include "ostrel/scan/Uff.h"
#include "sim/config/BoardSetup.h"
#include "sim/config/SimConfig.h"

namespace {

namespace scan = ostrel::scan;

constexpr int BAR_WIDTH = 30;
constexpr int EXIT_INTERRUPTED = 130;  // 128 + SIGINT, as shells report it
constexpr auto POLL = std::chrono::milliseconds(100);

struct AcquireOptions {
    std::shared_ptr<AcquisitionOptions> acquisition = std::make_shared<AcquisitionOptions>();
    unsigned frames = 4;
    std::string uff;
    std::string png;
    float dynamicRange = 50.0f;
};

// Set by the handler on whichever thread the signal meets (the board's interrupt thread, say)
// and read by the acquisition loop: a lock-free atomic, which a signal handler may store.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) {
    interrupted.store(true);
}

// Ctrl-C asks the acquisition to stop; a second one ends the tool at once.
class InterruptGuard {
public:
    InterruptGuard() {
        interrupted.store(false);
        struct sigaction action = {};
        action.sa_handler = OnInterrupt;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptGuard() { sigaction(SIGINT, &previous_, nullptr); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction previous_ = {};
};

// A file can be written at `path`: no folder, in a folder that exists and takes files.
void CheckOutput(const std::string& path) {
    if (path.empty()) return;
    namespace fs = std::filesystem;
    const fs::path file(path);
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::error_code error;
    const bool writable = !fs::is_directory(file, error) && fs::is_directory(folder, error) &&
                          access(folder.c_str(), W_OK) == 0 &&
                          (!fs::exists(file, error) || access(file.c_str(), W_OK) == 0);
    if (!writable) throw std::runtime_error("cannot write " + path);
}

void ShowProgress(uint64_t done, uint32_t total) {
    const int filled = static_cast<int>(BAR_WIDTH * done / total);
    fmt::print(stderr, "\r[{:#<{}}{:.<{}}] {}/{} frames", "", filled, "", BAR_WIDTH - filled, done,
               total);
    std::fflush(stderr);
}

// Frames until all are taken or Ctrl-C; each into the recording, the last kept for the picture.
std::vector<int16_t> Run(scan::Session& session, const AcquireOptions& options,
                         const scan::Sequence& sequence, scan::UffWriter* writer) {
    std::vector<int16_t> last;
    ShowProgress(0, options.frames);
    session.Start();
    for (uint64_t taken = 0; taken < options.frames && !interrupted;) {
        std::optional<scan::Frame> frame = session.Next(POLL);
        if (!frame) continue;
        if (writer != nullptr) writer->Append(scan::AssembleWaves(sequence, frame->rows.data()));
        last = std::move(frame->rows);
        ShowProgress(++taken, options.frames);
    }
    fmt::print(stderr, "\n");
    session.Stop();
    return last;
}

int Acquire(const ToolOptions& tool, const AcquireOptions& options) {
    InterruptGuard guard;
    CheckOutput(options.uff);
    CheckOutput(options.png);
    const sim::BoardSettings board = SelectMedium(tool.board, *options.acquisition);
    const sim::Medium medium = sim::MediumOf(board);
    scan::Sequence sequence = scan::PlanSequence(SequenceSettingsOf(*options.acquisition, board));
    std::unique_ptr<IOstrel> module(GetOstrel(tool.board));
    for (int step = 1; step <= 4; ++step) module->Initialize(step);
    scan::ProgramSequence(*module, sequence);

    // The session's usual pace, slower where a receive takes longer than it.
    scan::SessionSettings settings;
    settings.triggerPeriod =
        std::max(settings.triggerPeriod, scan::ShortestTriggerPeriod(sequence));
    const scan::Recording recording = DescribeWithPhantom(sequence, medium, settings.triggerPeriod);
    std::optional<scan::UffWriter> writer;
    if (!options.uff.empty()) writer.emplace(options.uff, recording);
    scan::Session session(*module, sequence, settings);
    const std::vector<int16_t> last = Run(session, options, sequence, writer ? &*writer : nullptr);
    if (writer) writer->Close();
    const scan::SessionStats stats = session.Stats();
    fmt::print("{} frames, {:.1f} MB moved, {:.2f} frames/s, {} overflows\n", stats.frames,
               static_cast<double>(stats.bytes) / 1e6,
               stats.seconds > 0 ? static_cast<double>(stats.frames) / stats.seconds : 0.0,
               stats.receiveOverflows + stats.transferOverflows);
    if (writer) fmt::print("Recording: {} ({} frames)\n", options.uff, writer->Frames());
    if (!options.png.empty() && !last.empty()) {
        scan::BModeSettings settings;
        settings.dynamicRange = options.dynamicRange;
        settings.depth = sequence.settings.depth;
        const scan::BModeImage image =
            scan::FormBMode(recording, scan::AssembleWaves(sequence, last.data()), settings);
        // The last frame taken, counted from 0 as `ostrel show --frame` counts.
        const scan::BModeFigure figure =
            scan::WriteBModePng(options.png, image, scan::BModeTitle(recording, stats.frames - 1));
        fmt::print("B-mode picture: {} ({} x {} pixels of 0.1 mm, figure {} x {})\n", options.png,
                   image.width, image.height, figure.width, figure.height);
    }
    module.reset();
    return interrupted ? EXIT_INTERRUPTED : 0;
}

}  // namespace

void AddAcquireCommand(Tool& tool) {
    auto options = std::make_shared<AcquireOptions>();
    CLI::App* command = tool.Add(
        "acquire",
        "acquire frames of echoes of a simulated phantom, record them and form a B-mode picture",
        [&tool, options] { return Acquire(tool.Options(), *options); });
    command->option_defaults()->always_capture_default();
    AddSequenceOptions(*command, options->acquisition);
    AddNumberOption(*command, "--frames", options->frames, 1, 100000, "frames to acquire")
        ->default_str(std::to_string(options->frames));
    AddMediumOptions(*command, options->acquisition);
    command->add_option("--uff", options->uff,
                        "recording to write in the ultrasound file format (HDF5)");
    command->add_option("--png", options->png, "B-mode PNG file to write");
    command->add_option("--dynamic-range", options->dynamicRange, "dB from black to white")
        ->check(CLI::Range(10.0f, 120.0f));
}
