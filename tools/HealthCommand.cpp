// `ostrel health`: every rail of the power sequencer with its voltage, current and status, and
// the sequencer's temperatures. Exits 1 when a rail is in fault. With --watch it reads again every
// so many seconds, one line per reading, until interrupted (or --count readings).
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "Ostrel.h"
#include "RailState.h"
#include "board/UCDRegisters.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

namespace {

using namespace kaldo::ucd;

// The raw status bytes stay beside the state derived from them, because the table and the JSON
// show both.
struct Rail {
    float volts;
    float amps;
    uint8_t vout;  // STATUS_VOUT
    uint8_t iout;  // STATUS_IOUT
    std::string state;
};

// `faulted` holds rail numbers in ascending order; whether it is empty decides the exit code.
struct Reading {
    std::vector<Rail> rails;
    float temperature1;
    float temperature2;
    std::vector<unsigned> faulted;
};

// Each value is a separate call to the module, so a reading is gathered over a short time and is
// not one instant's snapshot.
Reading Read(IOstrel& module) {
    Reading reading;
    for (uint8_t rail = 0; rail < RAILS; ++rail) {
        Rail r{module.GetUCDVoltage(rail), module.GetUCDCurrent(rail),
               module.GetUCDVoltageStatus(rail), module.GetUCDCurrentStatus(rail), ""};
        // The state rests on the two status bytes alone; the measured voltage and current play no
        // part. The text "FAULT" compared below must stay the one RailState returns, or faults
        // drop out of the list and the exit code.
        r.state = RailState(r.vout, r.iout);
        if (r.state == "FAULT") reading.faulted.push_back(rail);
        reading.rails.push_back(r);
    }
    reading.temperature1 = module.GetUCDTemperature1();
    reading.temperature2 = module.GetUCDTemperature2();
    return reading;
}

void PrintTable(const Reading& reading) {
    fmt::print("Rail  Voltage    Current    VOUT  IOUT  State\n");
    for (size_t i = 0; i < reading.rails.size(); ++i) {
        const Rail& r = reading.rails[i];
        // The width of 4 in the status columns includes the "0x", so a status of 0 prints as 0x00.
        fmt::print("{:>4}  {:>7.3f} V  {:>7.3f} A  {:#04x}  {:#04x}  {}\n", i, r.volts, r.amps,
                   r.vout, r.iout, r.state);
    }
    fmt::print("Temperature 1: {:.1f} C\n", reading.temperature1);
    fmt::print("Temperature 2: {:.1f} C\n", reading.temperature2);
    if (!reading.faulted.empty()) {
        fmt::print("Rails in fault: {}\n", fmt::join(reading.faulted, ", "));
    }
}

// One reading on one line: the time, the state ("ok", or the rails in fault), the two
// temperatures, then every rail's voltage from rail 0 up.
void PrintLine(const Reading& reading, std::time_t time) {
    std::vector<std::string> volts;
    for (const Rail& r : reading.rails) volts.push_back(fmt::format("{:.3f}", r.volts));
    // Joined without spaces, so that the state stays one column: rails 3 and 7 give "FAULT 3,7".
    const std::string state =
        reading.faulted.empty() ? "ok" : fmt::format("FAULT {}", fmt::join(reading.faulted, ","));
    fmt::print("{:%H:%M:%S}  {}  {:.1f} C  {:.1f} C  {} V\n", fmt::localtime(time), state,
               reading.temperature1, reading.temperature2, fmt::join(volts, " "));
}

// Values to the places the table prints; watching adds the local time of the reading.
nlohmann::ordered_json Json(const Reading& reading, std::optional<std::time_t> time) {
    // The ordered variant keeps the keys in the order they are added, so the time comes first.
    nlohmann::ordered_json json;
    if (time) json["time"] = fmt::format("{:%Y-%m-%dT%H:%M:%S}", fmt::localtime(*time));
    json["rails"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < reading.rails.size(); ++i) {
        const Rail& r = reading.rails[i];
        // A list of name and value pairs becomes a JSON object. The status bytes go in as plain
        // numbers: 0x10 appears as 16.
        json["rails"].push_back({{"rail", i},
                                 {"voltage", Rounded(r.volts, 3)},
                                 {"current", Rounded(r.amps, 3)},
                                 {"statusVout", r.vout},
                                 {"statusIout", r.iout},
                                 {"state", r.state}});
    }
    json["temperature1"] = Rounded(reading.temperature1, 1);
    json["temperature2"] = Rounded(reading.temperature2, 1);
    json["railsInFault"] = reading.faulted;
    return json;
}

// The CLI::Option pointers belong to the command; their count() tells whether an option was given,
// which the values alone do not show.
struct Options {
    bool json = false;
    CLI::Option* watch = nullptr;
    double seconds = 0;
    CLI::Option* count = nullptr;
    unsigned readings = 0;
    CLI::Option* railFault = nullptr;
    unsigned rail = 0;
};

// Ctrl-C ends a watch after the reading in progress, so the board is closed as usual.
std::atomic<bool> interrupted{false};

// Only sets the flag, as little else is allowed in a signal handler; Watch and SleepUntil poll it.
extern "C" void OnInterrupt(int) {
    interrupted = true;
}

// Sleeps until `until`, in short steps so that an interruption is seen soon.
void SleepUntil(std::chrono::steady_clock::time_point until) {
    while (!interrupted && std::chrono::steady_clock::now() < until) {
        // With 120 ms left it sleeps about 50, 50 and 20 ms. If the time passes between the check
        // and here, the duration is negative and sleep_for returns at once.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
    }
}

// Returns 1 if any reading showed a fault, even when later ones did not; an interruption does not
// change the result.
int Watch(IOstrel& module, const Options& options) {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options.seconds));
    // Readings follow a fixed schedule, so their own duration adds no drift: with a period of 1 s
    // and readings of 0.3 s they start at 0, 1 and 2 s. After a reading longer than the period,
    // the next ones start without a pause until the schedule is caught up.
    auto next = std::chrono::steady_clock::now();
    bool faultSeen = false;
    for (unsigned n = 0; !interrupted && (options.count->count() == 0 || n < options.readings);
         ++n) {
        if (n > 0) SleepUntil(next);
        // An interruption during the sleep ends the watch without another reading.
        if (interrupted) break;
        next += period;
        const Reading reading = Read(module);
        // Taken after the reading, so the printed time is that of its end.
        const std::time_t now = std::time(nullptr);
        if (options.json) {
            fmt::print("{}\n", Json(reading, now).dump());
        } else {
            PrintLine(reading, now);
        }
        // Output to a pipe or file is otherwise held back in the buffer; this way each line is
        // there as soon as it is read.
        std::fflush(stdout);
        faultSeen |= !reading.faulted.empty();
    }
    return faultSeen ? 1 : 0;
}

int Health(const ToolOptions& tool, const Options& options) {
    std::unique_ptr<IOstrel> module(GetOstrel(tool.board));
    // Set before the first reading, for a single reading and a watch alike.
    if (options.railFault->count() > 0) {
        sim::Bus::Instance().GetBoard(tool.board).SetUcdRailFault(options.rail);
    }
    if (options.watch->count() > 0) return Watch(*module, options);
    const Reading reading = Read(*module);
    if (options.json) {
        fmt::print("{}\n", Json(reading, std::nullopt).dump());
    } else {
        PrintTable(reading);
    }
    return reading.faulted.empty() ? 0 : 1;
}

// The error message for --watch repeats both limits as text, so change them together.
constexpr double MIN_WATCH_SECONDS = 0.1;
constexpr double MAX_WATCH_SECONDS = 3600;

}  // namespace

void AddHealthCommand(Tool& tool) {
    // Shared with the callbacks, whose copies keep it alive after this function returns; CLI11
    // writes parsed values into its fields later.
    auto options = std::make_shared<Options>();
    CLI::App* command =
        tool.Add("health", "voltage, current and status of every rail, and the temperatures",
                 [&tool, options] { return Health(tool.Options(), *options); });
    command->add_flag("--json", options->json,
                      "print one JSON object (with --watch: one per line) instead of the table");
    options->watch = command
                         ->add_option_function<std::string>(
                             "--watch",
                             [options](const std::string& text) {
                                 // Number of characters stod took. It stops at the first one that
                                 // does not fit, so "5s" gives 1 of 2 and is refused below.
                                 std::size_t used = 0;
                                 double seconds = -1;
                                 try {
                                     seconds = std::stod(text, &used);
                                 } catch (const std::exception&) {
                                     // For an empty text this 0 equals the size; the initial -1 in
                                     // `seconds` then fails the range check.
                                     used = 0;
                                 }
                                 // The negated comparison also refuses "nan", which stod accepts
                                 // and which would pass a plain "less than" test.
                                 if (used != text.size() || !(seconds >= MIN_WATCH_SECONDS) ||
                                     seconds > MAX_WATCH_SECONDS) {
                                     throw RangeError("--watch", text, "0.1", "3600");
                                 }
                                 options->seconds = seconds;
                             },
                             "read again every SECONDS, one line per reading, until interrupted")
                         ->type_name("SECONDS");
    options->count = AddNumberOption(*command, "--count", options->readings, 1, 1000000,
                                     "with --watch: stop after this many readings");
    // Makes --count without --watch a usage error.
    options->count->needs(options->watch);
    // Simulator only, for demonstrations and tests: the regulator of rail N fails.
    options->railFault =
        AddNumberOption(*command, "--sim-rail-fault", options->rail, 0, LAST_RAIL, "");
    // An empty group name hides the option from the help.
    options->railFault->group("");
}
