// `ostrel update-firmware FILE`: writes a main FPGA image into the board's configuration flash.
// The update runs on the main thread; a second thread follows its stage and progress and redraws
// a progress bar in place.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Command.h"
#include "Ostrel.h"

namespace {

constexpr int BAR_WIDTH = 40;
constexpr size_t STAGE_WIDTH = 30;  // the longest stage text, so a redraw covers the one before
constexpr std::chrono::milliseconds REFRESH{100};
constexpr const char* DONE = "Firmware update successful";

// The percentage is cut, not rounded, to a tenth: a stage shows 100% only once it is done.
void Draw(float percent, const std::string& stage) {
    const int filled = std::clamp(static_cast<int>(percent * BAR_WIDTH / 100.0f), 0, BAR_WIDTH);
    const double tenths = std::floor(static_cast<double>(percent) * 10.0) / 10.0;
    fmt::print("\r[{}{}] {:5.1f}% {:<{}}", std::string(filled, '#'),
               std::string(BAR_WIDTH - filled, '-'), tenths, stage, STAGE_WIDTH);
    std::fflush(stdout);
}

// Redraws the bar whenever the module's stage or progress (to a tenth of a percent) changes.
class ProgressBar {
public:
    explicit ProgressBar(IOstrel& module) : module_(module), thread_([this] { Run(); }) {}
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
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

int UpdateFirmware(const ToolOptions& options, const std::string& file) {
    std::unique_ptr<IOstrel> module(GetOstrel(options.board));
    ProgressBar bar(*module);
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
    Draw(100.0f, DONE);
    fmt::print("\nThe new image takes effect at the next configuration of the FPGA.\n");
    return 0;
}

}  // namespace

void AddFirmwareCommand(Tool& tool) {
    auto file = std::make_shared<std::string>();
    CLI::App* command =
        tool.Add("update-firmware", "write a main FPGA image into the configuration flash",
                 [&tool, file] { return UpdateFirmware(tool.Options(), *file); });
    command->add_option("FILE", *file, "image file: a 32-byte header, then the FPGA's bitstream")
        ->required();
}
