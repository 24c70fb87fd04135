/*
 * Brings the simulator's settings from the environment or a caller to the shared BusState and
 * prints settings back as key=value lines. The two environment variables are read once and
 * remembered; AssignmentsOf joins a file's assignments with the pairs, and the parser's Resolve
 * makes settings of them. Functions that touch BusState take its mutex first, since the settings
 * and the recorded error are shared. DescribeSettings and Constants work without it.
 */
#include "sim/config/SimConfig.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sim/board/Board.h"
#include "sim/board/BoardTiming.h"
#include "sim/bus/BusState.h"
#include "sim/config/BoardSetup.h"
#include "sim/config/ConfigError.h"
#include "sim/medium/EchoSynthesis.h"

namespace sim {

namespace {

constexpr uint32_t MAX_ROWS = 0xFFFF;  // the 16-bit receive length of an entry

// The environment as it was when the library was loaded.
struct Environment {
    // Tells an unset variable from one set to empty text, which still counts as a file to open.
    bool hasFile = false;
    std::string file;
    std::string pairs;
};

const Environment& LoadedEnvironment() {
    static const Environment environment = [] {
        Environment e;
        if (const char* file = std::getenv("OSTREL_SIM_CONFIG")) {
            e.hasFile = true;
            e.file = file;
        }
        if (const char* pairs = std::getenv("OSTREL_SIM")) e.pairs = pairs;
        return e;
    }();
    return environment;
}

// Read at load time, before any program code could change the environment.
[[maybe_unused]] const Environment& LOADED = LoadedEnvironment();

std::string GIB(uint64_t bytes) {
    return std::to_string(bytes >> 30);
}

std::vector<std::string> BoardLines(const BoardSettings& b, const std::string& prefix) {
    // Indexed by the numeric value of HvSupply, so the names must follow the order of that enum.
    const char* hv[] = {"none", "voltrim", "ampora"};
    std::vector<std::string> lines = {
        prefix + "medium=" + b.medium,
        prefix + "noise=" + (b.noise ? std::to_string(*b.noise) : std::string("none")),
        prefix + "seed=" + std::to_string(b.seed),
        prefix + "pace=" + (b.pace == Pace::Fast ? "fast" : "realtime"),
        prefix + "elements=" + std::to_string(b.elements),
        prefix + "pitch=" + std::to_string(b.pitch * 1e3f),
        prefix + "backplane=" +
            (!b.backplane
                 ? "none"
                 : (b.backplaneSetup.variant == BackplaneVariant::Full ? "full" : "light")),
        prefix + "address_bytes=" + std::to_string(b.backplaneSetup.addressBytes),
        prefix + "hv=" + hv[static_cast<int>(b.backplaneSetup.supply)],
        prefix + "ddr4=" + GIB(b.ddr4Bytes),
        prefix + "epcq_file=" + (b.epcqFile.empty() ? std::string("none") : b.epcqFile),
    };
    if (b.faults.empty()) lines.push_back(prefix + "fault=none");
    // Writes a fault in the form the parser reads, leaving out an empty argument and a zero count:
    // EpcqBusyStuck with argument 0x2 and after 5 gives "fault=EpcqBusyStuck:0x2@5".
    for (const FaultSetting& f : b.faults) {
        std::string line = prefix + "fault=" + f.name;
        if (!f.argument.empty()) line.append(":").append(f.argument);
        if (f.after != 0) line.append("@").append(std::to_string(f.after));
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::vector<Assignment> AssignmentsOf(const char* file, const std::string& pairs) {
    std::vector<Assignment> assignments;
    if (file != nullptr) assignments = ParseFile(file);
    // Parsed after the file and appended, so a pair such as seed=1 overrides the file's value,
    // even one in a board section.
    const std::vector<Assignment> overrides = ParsePairs(pairs, "OSTREL_SIM");
    assignments.insert(assignments.end(), overrides.begin(), overrides.end());
    return assignments;
}

std::vector<Assignment> EnvironmentAssignments() {
    const Environment& e = LoadedEnvironment();
    return AssignmentsOf(e.hasFile ? e.file.c_str() : nullptr, e.pairs);
}

void ConfigureFromOutside(const char* file, const std::string& pairs) {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    // Parsing happens inside the callback, so a bad file or value throws there and not before
    // ConfigureOrRecordError is entered.
    bus.ConfigureOrRecordError([&] { return Resolve(AssignmentsOf(file, pairs)); });
}

void ApplySettings(const SimSettings& settings) {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    try {
        bus.Configure(settings);
    } catch (const std::exception& e) {
        // Puts the default boards in place of the settings that failed. The message is stored
        // after this call, so nothing it does to configError can wipe the text, and the caller
        // still gets the exception.
        bus.Configure(BusState::DEFAULT_BOARDS);
        bus.configError = e.what();
        throw;
    }
}

SimSettings SettingsInEffect() {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    return bus.settings;
}

std::string ConfigurationError() {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    return bus.configError;
}

std::vector<std::string> DescribeSettings(const SimSettings& settings) {
    std::vector<std::string> lines = {"boards=" + std::to_string(settings.boards)};
    lines.push_back("slots=" + SlotList(settings));
    // Board 0 must exist. Its lines serve as the general ones, and another board adds only lines
    // not found among them: seed 7 on board 1 against seed 1 on board 0 adds "board1.seed=7".
    const std::vector<std::string> shared = BoardLines(settings.board[0], "");
    lines.insert(lines.end(), shared.begin(), shared.end());
    for (uint32_t i = 1; i < settings.boards; ++i) {
        for (const std::string& line : BoardLines(settings.board[i], "")) {
            if (std::find(shared.begin(), shared.end(), line) == shared.end())
                lines.push_back("board" + std::to_string(i) + "." + line);
        }
    }
    return lines;
}

// Reads the values of freshly default-built settings and timing, not those of the configured bus;
// the tick is converted to seconds.
BoardConstants Constants() {
    return {EchoSettings{}.sampleRate,
            std::chrono::duration<double>(BoardTiming{}.sequencerTick).count(), RECEIVE_CHANNELS,
            LinearArray::ELEMENTS, MAX_ROWS};
}

}  // namespace sim
