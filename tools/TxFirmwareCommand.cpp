// `ostrel update-tx-firmware SEA SED`: programs the four TX FPGAs, with a live progress bar and
// the update's status text on a terminal, and the final status line in any case. A failure says
// which FPGAs were programmed, which one failed and why. Ctrl-C and SIGTERM do not cut the update
// short: a first one is answered with how long it still runs, a second one stops it where it is.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Command.h"
#include "Logger.h"
#include "Ostrel.h"
#include "OstrelExceptions.h"
#include "SignalWatch.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BAR_WIDTH = 30;
constexpr int TX_FPGAS = 4;
constexpr std::chrono::milliseconds REDRAW{100};
constexpr std::chrono::milliseconds START_POLL{1};

struct TxFirmwareFiles {
    std::string sea;
    std::string sed;
};

// The bar and the answers to signals take turns on the terminal; once the update is stopped
// nothing is drawn any more.
std::mutex terminal;
bool stopped = false;

void DrawBar(IOstrel& module) {
    std::lock_guard lock(terminal);
    if (stopped) return;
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
                // Nothing to show before the update has begun: look again soon, so that the first
                // frame comes with the first FPGA.
                if (std::string(this->module.GetUpdateTxFirmwareStatus()).empty()) {
                    std::this_thread::sleep_for(START_POLL);
                    continue;
                }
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

// The module's records go on to the system's logger (so that --log shows them); the driver's
// record of why a TX FPGA failed is kept for the summary.
class CauseKeeper : public velor::Logger {
public:
    void log(velor::LogSeverity severity, const std::string& message) override {
        inner.log(severity, message);
        const std::string failed = "firmware update failed: ";
        const size_t at = message.find(failed);
        if (severity == velor::ERROR && message.rfind("Tx #", 0) == 0 && at != std::string::npos) {
            std::lock_guard lock(mutex);
            cause = message.substr(at + failed.size());
        }
    }
    void addAttribute(const std::string& name, const std::string& value) override {
        inner.addAttribute(name, value);
    }
    std::string Cause() const {
        std::lock_guard lock(mutex);
        return cause;
    }

private:
    velor::LoggerImpl inner;
    mutable std::mutex mutex;
    std::string cause;
};

// The TX FPGA (1 to 4) a status text names; 0 for none.
int FpgaOf(const std::string& status) {
    const size_t at = status.find("Tx #");
    return at == std::string::npos ? 0 : std::clamp(std::atoi(status.c_str() + at + 4), 0, 4);
}

// "Tx #1/4", "Tx #1/4 and #2/4", "Tx #1/4 to #3/4".
std::string Fpgas(int first, int last) {
    if (first == last) return fmt::format("Tx #{}/4", first);
    return fmt::format("Tx #{}/4 {} #{}/4", first, last == first + 1 ? "and" : "to", last);
}

// What the four FPGAs hold when FPGA `at` (1 to 4) failed or was stopped, as `what` says.
std::string Summary(int at, const std::string& what) {
    std::string text = at > 1 ? Fpgas(1, at - 1) + " programmed; " : "no TX FPGA programmed; ";
    text += fmt::format("Tx #{}/4 {}", at, what);
    if (at < TX_FPGAS) text += "; " + Fpgas(at + 1, TX_FPGAS) + " left as they were";
    return text;
}

const char* SignalName(int signal) {
    return signal == SIGTERM ? "SIGTERM" : "SIGINT";
}

// The first signal is answered with the time left, judged from the pace so far; the second stops
// the update at once, with the FPGA in progress as the driver's last access left it.
void OnSignal(IOstrel& module, Clock::time_point start, int signal, int count) {
    const int at = std::max(FpgaOf(module.GetUpdateTxFirmwareStatus()), 1);
    const float percent = module.GetUpdateTxFirmwareProgress();
    const std::string where = fmt::format("Tx #{}/4, {:.1f}%", at, percent);
    std::lock_guard lock(terminal);
    if (count == 1) {
        const double done =
            std::max((at - 1 + static_cast<double>(percent) / 100.0) / TX_FPGAS, 0.01);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const long left = std::max(1L, std::lround(std::ceil(elapsed * (1.0 - done) / done)));
        fmt::print(stderr,
                   "\nostrel: {}: the TX firmware update goes on, about {} s more ({}). Stopped "
                   "now it would leave a TX FPGA half programmed; a second Ctrl-C or SIGTERM stops "
                   "it all the same.\n",
                   SignalName(signal), left, where);
        return;
    }
    stopped = true;
    std::fflush(stdout);
    fmt::print(stderr,
               "\nostrel: {}: TX firmware update stopped ({}). The board is left as the update "
               "left it: {}. Run the update again to its end.\n",
               SignalName(signal), where,
               Summary(at, "part programmed (it may hold no valid image)"));
    _exit(ExitCodeOf(signal));
}

int UpdateTxFirmware(const ToolOptions& options, const TxFirmwareFiles& files) {
    auto causes = std::make_shared<CauseKeeper>();
    const Clock::time_point start = Clock::now();
    std::mutex made;
    std::unique_ptr<IOstrel> module;  // outlives the watch
    // Before the board's threads and the bar's, so that none of them takes the signals. A signal
    // before the board is open ends the tool at once: nothing is touched yet.
    SignalWatch watch([&](int signal, int count) {
        std::lock_guard lock(made);
        if (!module) _exit(ExitCodeOf(signal));
        OnSignal(*module, start, signal, count);
    });
    {
        std::lock_guard lock(made);
        module.reset(GetOstrel(options.board, causes));
    }
    int32_t result = 0;
    std::string why;
    {
        ProgressBar bar(*module);
        try {
            result = module->UpdateTxFirmware(files.sea.c_str(), files.sed.c_str());
            why = causes->Cause();
        } catch (const kaldo::SPIException& e) {
            result = -1;
            why = std::string("its configuration port's SPI master did not answer (") + e.what() +
                  ")";
        } catch (const std::exception& e) {
            result = -1;
            why = e.what();
        }
    }
    const std::string status = module->GetUpdateTxFirmwareStatus();
    if (result != 0) {
        fmt::print(stderr, "ostrel: {}\n", status);
        fmt::print(stderr, "ostrel: {}.\n", Summary(std::max(FpgaOf(status), 1), "failed: " + why));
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
    command->footer(
        "The FPGAs are programmed one after the other, Tx #1/4 to Tx #4/4; the first that fails\n"
        "ends the update, and the failure says which were programmed, which failed and why.\n"
        "Ctrl-C or SIGTERM does not cut the update short: the first one is answered with how\n"
        "long it still runs, a second one stops it at once (exit code 130 or 143) and says what\n"
        "the FPGAs then hold.");
}
