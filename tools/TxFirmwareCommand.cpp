// `ostrel update-tx-firmware SEA SED`: programs the four TX FPGAs, with a live progress bar and
// the update's status text on a terminal, and the final status line in any case.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Command.h"
#include "Ostrel.h"

namespace {

constexpr int BAR_WIDTH = 30;
constexpr std::chrono::milliseconds REDRAW{100};

struct TxFirmwareFiles {
    std::string sea;
    std::string sed;
};

void DrawBar(IOstrel& module) {
    const float progress = module.GetUpdateTxFirmwareProgress();
    const int filled = std::clamp(static_cast<int>(progress * BAR_WIDTH / 100.0f), 0, BAR_WIDTH);
    fmt::print("\r[{:#<{}}{:<{}}] {:5.1f}%  {}\x1b[K", "", filled, "", BAR_WIDTH - filled, progress,
               module.GetUpdateTxFirmwareStatus());
    std::fflush(stdout);
}

// Redraws the bar while the update runs on the calling thread.
class ProgressBar {
public:
    explicit ProgressBar(IOstrel& module) : module(module) {
        if (!isatty(STDOUT_FILENO)) return;
        drawer = std::thread([this] {
            while (!done) {
                DrawBar(this->module);
                std::this_thread::sleep_for(REDRAW);
            }
        });
    }
    ~ProgressBar() {
        done = true;
        if (!drawer.joinable()) return;
        drawer.join();
        DrawBar(module);
        fmt::print("\n");
    }

private:
    IOstrel& module;
    std::atomic<bool> done{false};
    std::thread drawer;
};

int UpdateTxFirmware(const ToolOptions& options, const TxFirmwareFiles& files) {
    std::unique_ptr<IOstrel> module(GetOstrel(options.board));
    int32_t result = 0;
    {
        ProgressBar bar(*module);
        result = module->UpdateTxFirmware(files.sea.c_str(), files.sed.c_str());
    }
    const std::string status = module->GetUpdateTxFirmwareStatus();
    if (result != 0) {
        fmt::print(stderr, "ostrel: {}\n", status);
        return 1;
    }
    fmt::print("{}\n", status);
    return 0;
}

}  // namespace

void AddTxFirmwareCommand(Tool& tool) {
    auto files = std::make_shared<TxFirmwareFiles>();
    CLI::App* command =
        tool.Add("update-tx-firmware", "program the four TX FPGAs from an algorithm and data file",
                 [&tool, files] { return UpdateTxFirmware(tool.Options(), *files); });
    command->add_option("SEA", files->sea, "algorithm file (.sea)")->required();
    command->add_option("SED", files->sed, "data file (.sed); \"\" for none")->required();
}
