// `ostrel update-firmware FILE`: writes a main FPGA image into the board's configuration flash.
// The update runs on the main thread; a second thread follows its stage and progress and redraws
// a progress bar in place. Ctrl-C and SIGTERM do not cut the update short: a first one is
// answered with how long it still runs, a second one stops it where it is.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Command.h"
#include "Ostrel.h"
#include "SignalWatch.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BAR_WIDTH = 40;
constexpr size_t STAGE_WIDTH = 30;  // the longest stage text, so a redraw covers the one before
constexpr std::chrono::milliseconds REFRESH{100};

// The driver's stages, in the order it runs them.
enum Stage { READING, PROCESSING, ERASING, WRITING, VERIFYING, DONE, STAGES };
constexpr const char* STAGE_TEXTS[STAGES] = {
    "Reading firmware file",          "Processing firmware file", "Erasing flash application page",
    "Writing new bitstream to flash", "Verifing new firmware",    "Firmware update successful",
};

int StageOf(const std::string& text) {
    const auto at = std::find(std::begin(STAGE_TEXTS), std::end(STAGE_TEXTS), text);
    return at == std::end(STAGE_TEXTS) ? -1 : static_cast<int>(at - std::begin(STAGE_TEXTS));
}

// The percentage is cut, not rounded, to a tenth: a stage shows 100% only once it is done.
double Tenths(float percent) {
    return std::floor(static_cast<double>(percent) * 10.0) / 10.0;
}

// The bar and the answers to signals take turns on the terminal; once the update is stopped
// nothing is drawn any more.
std::mutex terminal;
bool stopped = false;

void Draw(float percent, const std::string& stage) {
    std::lock_guard lock(terminal);
    if (stopped) return;
    const int filled = std::clamp(static_cast<int>(percent * BAR_WIDTH / 100.0f), 0, BAR_WIDTH);
    fmt::print("\r[{}{}] {:5.1f}% {:<{}}", std::string(filled, '#'),
               std::string(BAR_WIDTH - filled, '-'), Tenths(percent), stage, STAGE_WIDTH);
    std::fflush(stdout);
}

// How long the update still runs, judged from the stage in progress, whose pace is measured, and
// from what the later stages take on a board: the driver polls each of the 256 sector erases
// every 50 ms and each protection change once a second, writes a word with three register
// accesses and reads it back with one.
class UpdateClock {
public:
    explicit UpdateClock(uint64_t words) : words_(static_cast<double>(words)) {}

    void Observe(int stage, float percent) {
        std::lock_guard lock(mutex_);
        if (stage != stage_) since_ = Clock::now();
        stage_ = stage;
        percent_ = percent;
    }

    int Stage() const {
        std::lock_guard lock(mutex_);
        return stage_;
    }

    float Percent() const {
        std::lock_guard lock(mutex_);
        return percent_;
    }

    // Whole seconds, at least one.
    long Remaining() const {
        std::lock_guard lock(mutex_);
        const int stage = std::max(stage_, static_cast<int>(READING));
        const double left = (100.0 - percent_) / 100.0;
        double seconds = Nominal(stage) * left;
        if (percent_ >= 1.0f) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - since_).count();
            seconds = elapsed * left / (percent_ / 100.0);
        }
        for (int later = stage + 1; later < DONE; ++later) seconds += Nominal(later);
        return std::max(1L, std::lround(std::ceil(seconds)));
    }

private:
    static constexpr double SECTORS = 256, ERASE_POLL = 0.05, PROTECTION_CHANGE = 1.0;
    static constexpr double WORD_WRITE = 50e-6, WORD_READ = 20e-6;

    // A stage's own work, with the protection change that ends the processing and the writing.
    double Nominal(int stage) const {
        switch (stage) {
            case PROCESSING:
                return PROTECTION_CHANGE;
            case ERASING:
                return SECTORS * ERASE_POLL;
            case WRITING:
                return words_ * WORD_WRITE + PROTECTION_CHANGE;
            case VERIFYING:
                return words_ * WORD_READ;
            default:
                return 0.0;
        }
    }

    const double words_;
    mutable std::mutex mutex_;
    int stage_ = -1;
    float percent_ = 0.0f;
    Clock::time_point since_ = Clock::now();
};

// Redraws the bar whenever the module's stage or progress (to a tenth of a percent) changes.
class ProgressBar {
public:
    ProgressBar(IOstrel& module, UpdateClock& clock)
        : module_(module), clock_(clock), thread_([this] { Run(); }) {}
    ~ProgressBar() { Stop(); }

    // Stops following and draws the module's state as it is now.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    void DrawNow() { Draw(module_.GetUpdateFirmwareProgress(), module_.GetUpdateFirmwareStatus()); }

private:
    void Run() {
        std::string lastStage;
        int lastTenths = -1;
        std::unique_lock lock(mutex_);
        while (!stop_) {
            const std::string stage = module_.GetUpdateFirmwareStatus();
            const float percent = module_.GetUpdateFirmwareProgress();
            clock_.Observe(StageOf(stage), percent);
            const int tenths = static_cast<int>(percent * 10);
            if (!stage.empty() && (stage != lastStage || tenths != lastTenths)) {
                Draw(percent, stage);
                lastStage = stage;
                lastTenths = tenths;
            }
            wake_.wait_for(lock, REFRESH, [this] { return stop_; });
        }
    }

    IOstrel& module_;
    UpdateClock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

const char* SignalName(int signal) {
    return signal == SIGTERM ? "SIGTERM" : "SIGINT";
}

// What the flash holds when the update stops in `stage`.
const char* LeftBehind(int stage) {
    switch (stage) {
        case ERASING:
            return "the application area is partly erased and open to writing";
        case WRITING:
            return "the application area holds part of the new image and is open to writing";
        case VERIFYING:
            return "the new image is written and write-protected, but not verified";
        default:
            return "nothing is erased yet, but the application area may be open to writing";
    }
}

// The first signal is answered, the second stops the update where it is: the process ends at
// once, with the flash as the driver's last access left it.
void OnSignal(const UpdateClock& clock, int signal, int count) {
    const int stage = clock.Stage();
    if (stage == DONE) return;  // the update has ended: the tool ends at once
    std::lock_guard lock(terminal);
    const std::string where =
        stage < 0 ? std::string("starting")
                  : fmt::format("{}, {:.1f}%", STAGE_TEXTS[stage], Tenths(clock.Percent()));
    if (count == 1) {
        fmt::print(stderr,
                   "\nostrel: {}: the firmware update goes on, about {} s more ({}). Stopped now "
                   "it would leave the flash half written; a second Ctrl-C or SIGTERM stops it "
                   "all the same.\n",
                   SignalName(signal), clock.Remaining(), where);
        return;
    }
    stopped = true;
    std::fflush(stdout);
    fmt::print(stderr,
               "\nostrel: {}: firmware update stopped ({}). The board is left as the update left "
               "it: {}; the factory image is untouched. Run the update again to its end.\n",
               SignalName(signal), where, LeftBehind(stage));
    _exit(ExitCodeOf(signal));
}

uint64_t WordsOf(const std::string& file) {
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(file, error);
    return error ? 0 : bytes / 4;
}

int UpdateFirmware(const ToolOptions& options, const std::string& file) {
    UpdateClock clock(WordsOf(file));
    // Before the board's threads and the bar's, so that none of them takes the signals.
    SignalWatch watch([&clock](int signal, int count) { OnSignal(clock, signal, count); });
    std::unique_ptr<IOstrel> module(GetOstrel(options.board));
    ProgressBar bar(*module, clock);
    try {
        module->UpdateFirmware(file.c_str());
    } catch (...) {
        bar.Stop();
        bar.DrawNow();
        fmt::print("\n");
        std::fflush(stdout);  // before the error, which goes to the unbuffered standard error
        throw;
    }
    bar.Stop();
    Draw(100.0f, STAGE_TEXTS[DONE]);
    fmt::print("\nThe new image takes effect at the next configuration of the FPGA.\n");
    return 0;
}

}  // namespace

void AddFirmwareCommand(Tool& tool) {
    auto file = std::make_shared<std::string>();
    CLI::App* command =
        tool.Add("update-firmware", "write a main FPGA image into the configuration flash",
                 [&tool, file] { return UpdateFirmware(tool.Options(), *file); });
    command
        ->add_option("FILE", *file,
                     "image file: a 32-byte header, then the FPGA's bitstream; at most the 16 MiB "
                     "of the flash's application area")
        ->required();
    command->footer(
        "The update erases and rewrites the flash's application area (the factory image is never\n"
        "touched) and write-protects the whole flash again, also when it fails. Ctrl-C or SIGTERM\n"
        "does not cut it short: the first one is answered with how long it still runs, a second\n"
        "one stops it at once (exit code 130 or 143) and says what the flash then holds.");
}
