// `ostrel view`: brings the board up and serves a live view of its acquisition to a browser on
// this machine: the B-mode image, the channel data, the board's health, and controls that change
// the sequence while it runs. Ctrl-C ends it: the server stops, then the acquisition.
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "AccessRule.h"
#include "AcquisitionOptions.h"
#include "Command.h"
#include "FrameHistory.h"
#include "FrameSlot.h"
#include "HealthPoll.h"
#include "LiveAcquisition.h"
#include "LiveImaging.h"
#include "Ostrel.h"
#include "PlanMemory.h"
#include "ViewServer.h"
#include "sim/config/BoardSetup.h"

namespace {

using namespace std::chrono_literals;

// Holds both the defaults and the parsed values. AddViewCommand binds the options to one instance
// and takes the defaults shown in the help from it, so a default changed here changes in both
// places.
struct ViewOptions {
    std::shared_ptr<AcquisitionOptions> acquisition = std::make_shared<AcquisitionOptions>();
    unsigned port = 8080;
    std::string address = "127.0.0.1";
    float pixel = 0.2f;       // mm
    float frameRate = 25.0f;  // Hz
    unsigned history = 20;
    unsigned memory = DEFAULT_MEMORY_MB;
    std::string output = ".";
};

// Set by the signal handler and polled by the wait loop in View; atomic because the handler can
// run on any thread at any moment.
std::atomic<bool> interrupted{false};

// Does nothing but set the flag, since locks, output and most library calls are not allowed in a
// signal handler. View does the actual shutdown once its loop sees the flag, within about 100 ms.
extern "C" void OnViewInterrupt(int) {
    interrupted = true;
}

// Runs before the board is opened, so that a bad folder ends the command early and not at the
// first save. With the error_code overload a path that cannot be examined counts as no directory
// and gets the same message.
void CheckFolder(const std::string& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error) || access(folder.c_str(), W_OK) != 0) {
        throw std::runtime_error("cannot write recordings into " + folder);
    }
}

// The address in a URL: an IPv6 address in brackets.
std::string UrlHost(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Builds the chain from board to server, starts it, then waits until a signal arrives or the
// server stops listening by itself. Both ways go through the same shutdown and return 0.
int View(const ToolOptions& tool, const ViewOptions& options) {
    CheckFolder(options.output);
    const bool outside = !IsLoopbackAddress(options.address);
    const AccessRule rule(outside ? AccessRule::NewToken() : std::string());
    const sim::BoardSettings board = SelectMedium(tool.board, *options.acquisition);
    const sim::Medium medium = sim::MediumOf(board);
    std::unique_ptr<IOstrel> module(GetOstrel(tool.board));
    for (int step = 1; step <= 4; ++step) module->Initialize(step);

    // Locals are destroyed in reverse order, the server first and the module last. Keep each
    // object below those it is built from.
    FrameSlot frames;
    FrameHistory history(options.history, options.output);
    HealthPoll health;
    LiveImaging imaging(frames, options.pixel);
    // The memory limit is widened before the multiplication: the largest --memory, 2^20 MB of 2^20
    // bytes, is 2^40 bytes and does not fit 32 bits.
    LiveAcquisition acquisition(*module, *options.acquisition, board, medium, options.frameRate,
                                uint64_t{options.memory} * MB, {imaging, history, health});
    ViewServer server({acquisition, frames, history}, rule);
    // A port in use is refused before the board starts acquiring; requests wait in the socket's
    // queue until the server listens.
    const int port = server.Bind(options.address, static_cast<int>(options.port));
    acquisition.Start();
    // The port printed is the one Bind returned, because with --port 0 the requested number is not
    // the one in use.
    fmt::print("Live view: http://{}:{}/{}\n", UrlHost(options.address), port,
               outside ? "?token=" + rule.Token() : "");
    if (outside) {
        fmt::print(
            "Other machines need the token {} (in the address above, or the header "
            "X-Ostrel-Token).\n",
            rule.Token());
    }
    // The canonical path turns the default "." into the full path of the working directory.
    fmt::print("Recordings are saved into {}. Ctrl-C ends the view.\n",
               std::filesystem::weakly_canonical(options.output).string());
    // Output into a pipe or file is buffered in full, and the address would stay unseen while the
    // loop below waits.
    std::fflush(stdout);

    std::signal(SIGINT, OnViewInterrupt);
    std::signal(SIGTERM, OnViewInterrupt);
    // Cleared when Listen returns, so that the wait also ends if the server stops without a
    // signal.
    std::atomic<bool> serving{true};
    std::thread listener([&] {
        server.Listen();
        serving = false;
    });
    while (serving && !interrupted) std::this_thread::sleep_for(100ms);
    // Stop comes before the join, which waits for Listen to return. The acquisition is stopped
    // only after that, when the listener thread no longer runs.
    server.Stop();
    listener.join();
    acquisition.Stop();
    const nlohmann::json status = acquisition.Status();
    // The JSON object is const, so operator[] does not add a missing key and reading one is
    // undefined: Status() has to keep all three names.
    fmt::print(
        "{} frames acquired, {} overflows\n", status["frames"].get<uint64_t>(),
        status["receiveOverflows"].get<uint64_t>() + status["transferOverflows"].get<uint64_t>());
    return 0;
}

}  // namespace

// Parsing happens after this function has returned, so the lambda shares ownership of the options
// the parser writes into.
void AddViewCommand(Tool& tool) {
    auto options = std::make_shared<ViewOptions>();
    CLI::App* command =
        tool.Add("view", "serve a live view of the acquisition (B-mode, channel data, health)",
                 [&tool, options] { return View(tool.Options(), *options); });
    // Applies only to options added after it, so it has to stay ahead of the add_option calls.
    command->option_defaults()->always_capture_default();
    AddNumberOption(*command, "--port", options->port, 0, 65535,
                    "TCP port to serve on (0: a free one, printed)")
        ->default_str(std::to_string(options->port));
    command->add_option("--address", options->address,
                        "address to serve on; other than loopback, requests from other machines "
                        "need the printed token");
    AddSequenceOptions(*command, options->acquisition);
    AddMediumOptions(*command, options->acquisition);
    command->add_option("--pixel", options->pixel, "image pixel in mm")
        ->check(CLI::Range(0.05f, 1.0f));
    command->add_option("--frame-rate", options->frameRate, "frames per second the board fires")
        ->check(CLI::Range(1.0f, 200.0f));
    AddNumberOption(*command, "--history", options->history, 1, 100,
                    "frames kept for saving as a recording")
        ->default_str(std::to_string(options->history));
    command->add_option("--output", options->output, "folder the saved recordings go into");
    AddNumberOption(*command, "--memory", options->memory, 16, 1u << 20,
                    "memory in MB (2^20 bytes) a sequence may make the view hold (host buffers, "
                    "frames kept, imaging); a sequence that needs more is refused")
        ->default_str(std::to_string(options->memory));
}
