/*
 * Turns text settings into a checked SimSettings in two stages. ParsePairs, ParseJson and
 * ParseFile split their input into Assignments, each carrying its source for messages; Resolve
 * then fixes the board count, fills in defaults and applies the assignments in order through the
 * setter that KEYS holds for each key. Later assignments overwrite earlier ones, except that
 * faults add up until "none" clears them. A setter just answers true or false, and Apply turns
 * false into a ConfigError with the source and key. Slots are compared between boards last, when
 * no assignment can change them any more.
 */
#include "sim/config/SettingsParser.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "sim/config/ConfigError.h"
#include "sim/config/FaultSwitches.h"
#include "sim/medium/Medium.h"

namespace sim {

namespace {

constexpr uint32_t SLOTS = 8;  // slot IDs 0..7: three inverted status inputs
constexpr float MAX_NOISE_DB = 200.0f;
constexpr uint64_t GIB = uint64_t{1} << 30;

struct Key {
    const char* name;
    const char* accepted;
    // Sets the value on one board's settings; false when the value is not accepted.
    bool (*set)(BoardSettings& board, const std::string& value);
};

[[noreturn]] void Refuse(const Assignment& a, const std::string& accepted) {
    throw ConfigError(a.source + ": key '" + a.key + "', value '" + a.value +
                      "': accepted: " + accepted);
}

bool Number(const std::string& text, uint64_t max, uint64_t* value) {
    return ParseWholeNumber(text, false, max, value);
}

// Decimal notation only (no hexadecimal floats, no blanks), in [min, max].
bool Real(const std::string& text, float min, float max, float* value) {
    float parsed = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] =
        std::from_chars(text.data(), last, parsed, std::chars_format::general);
    // from_chars also reads "inf" and "nan", and a NaN is neither below min nor above max, so
    // isfinite has to refuse it. The end check refuses trailing text such as "3mm", and the output
    // is written only on success.
    if (text.empty() || error != std::errc() || end != last || !std::isfinite(parsed) ||
        parsed < min || parsed > max)
        return false;
    *value = parsed;
    return true;
}

// A fault argument as its switch reads it, written back as it was given: decimal, or "0x" and
// lower-case hexadecimal.
std::string FaultArgument(const std::string& text, uint64_t value) {
    // The text has already passed ParseWholeNumber, so an x in second place can only be the
    // hexadecimal prefix. "0X0011" becomes "0x11" and "007" becomes "7", which gives one spelling
    // for equal numbers in the same base.
    if (text.size() < 2 || (text[1] != 'x' && text[1] != 'X')) return std::to_string(value);
    std::ostringstream hex;
    hex << "0x" << std::hex << value;
    return hex.str();
}

bool Medium(BoardSettings& b, const std::string& value) {
    if (value.empty()) return false;
    b.medium = value;
    return true;
}

bool Noise(BoardSettings& b, const std::string& value) {
    if (value == "none") {
        b.noise.reset();
        return true;
    }
    float db = 0;
    if (!Real(value, 0.0f, MAX_NOISE_DB, &db)) return false;
    b.noise = db;
    return true;
}

bool Seed(BoardSettings& b, const std::string& value) {
    uint64_t seed = 0;
    if (!Number(value, UINT32_MAX, &seed)) return false;
    b.seed = static_cast<uint32_t>(seed);
    return true;
}

bool PaceOf(BoardSettings& b, const std::string& value) {
    if (value != "realtime" && value != "fast") return false;
    b.pace = value == "fast" ? Pace::Fast : Pace::Realtime;
    return true;
}

bool Elements(BoardSettings& b, const std::string& value) {
    uint64_t elements = 0;
    if (!Number(value, 128, &elements) || elements == 0) return false;
    b.elements = static_cast<uint32_t>(elements);
    return true;
}

bool Pitch(BoardSettings& b, const std::string& value) {
    float mm = 0;
    if (!Real(value, 0.05f, 2.0f, &mm)) return false;
    // Given in millimetres and kept in metres: 0.3 is stored as 0.0003, and printing the setting
    // multiplies by 1000 again.
    b.pitch = mm * 1e-3f;
    return true;
}

bool BackplaneOf(BoardSettings& b, const std::string& value) {
    if (value != "light" && value != "full" && value != "none") return false;
    // For "none" the variant is still set, to Light, so the flag has to be tested before the
    // variant means anything.
    b.backplane = value != "none";
    b.backplaneSetup.variant = value == "full" ? BackplaneVariant::Full : BackplaneVariant::Light;
    return true;
}

bool AddressBytes(BoardSettings& b, const std::string& value) {
    if (value != "4" && value != "1") return false;
    b.backplaneSetup.addressBytes = value == "4" ? 4 : 1;
    return true;
}

bool Hv(BoardSettings& b, const std::string& value) {
    if (value != "ampora" && value != "voltrim" && value != "none") return false;
    b.backplaneSetup.supply = value == "ampora"    ? HvSupply::Ampora
                              : value == "voltrim" ? HvSupply::Voltrim
                                                   : HvSupply::None;
    return true;
}

bool Ddr4(BoardSettings& b, const std::string& value) {
    uint64_t gib = 0;
    // Zero passes the upper limit and needs its own test. The largest size, 8 GiB, is 8589934592
    // bytes, hence the 64-bit GIB.
    if (!Number(value, 8, &gib) || gib == 0) return false;
    b.ddr4Bytes = gib * GIB;
    return true;
}

bool EpcqFile(BoardSettings& b, const std::string& value) {
    if (value.empty()) return false;
    b.epcqFile = value == "none" ? "" : value;
    return true;
}

// name[:argument][@after]; "none" clears the board's faults.
bool Fault(BoardSettings& b, const std::string& value) {
    if (value == "none") {
        b.faults.clear();
        return true;
    }
    FaultSetting fault;
    std::string name = value;
    uint64_t after = 0;
    // The trigger count is cut off the end before the argument: "EpcqBusyStuck:0x2@5" first gives
    // after = 5, then argument "0x2" and the bare name. With nothing after the '@' Number sees
    // empty text and the value is refused.
    if (const size_t at = name.find('@'); at != std::string::npos) {
        if (!Number(name.substr(at + 1), UINT32_MAX, &after)) return false;
        name.resize(at);
    }
    std::string argument;
    if (const size_t colon = name.find(':'); colon != std::string::npos) {
        argument = name.substr(colon + 1);
        name.resize(colon);
    }
    const FaultSwitch* fs = FindFaultSwitch(name);
    if (fs == nullptr) return false;
    // An empty argument, as in "JesdErrors" or "JesdErrors:", is stored empty and not replaced by
    // the usual value here. A number for a switch that takes none is refused.
    if (!argument.empty()) {
        uint64_t number = 0;
        if (fs->argument == nullptr || !ParseWholeNumber(argument, true, fs->maximum, &number))
            return false;
        argument = FaultArgument(argument, number);
    }
    // Stores the table's spelling of the name, whatever case was given, and appends, so repeated
    // fault assignments pile up on the board.
    b.faults.push_back({fs->name, argument, after});
    return true;
}

bool Slot(BoardSettings& b, const std::string& value) {
    uint64_t slot = 0;
    if (!Number(value, SLOTS - 1, &slot)) return false;
    b.slot = static_cast<uint32_t>(slot);
    return true;
}

// The order here is the order AcceptedKeys prints. "boards" and "slots" are absent because they
// concern the boards as a whole and no single BoardSettings; BoardCount and Apply handle them by
// name.
const Key KEYS[] = {
    {"medium", "none, default, wires, cyst, or the path of a CSV file of x,z,reflectivity (mm)",
     Medium},
    {"noise", "none, or a number of dB below the strongest echo from 0 to 200", Noise},
    {"seed", "a whole number from 0 to 4294967295", Seed},
    {"pace", "realtime or fast", PaceOf},
    {"elements", "a whole number of probe elements from 1 to 128", Elements},
    {"pitch", "the element pitch in mm from 0.05 to 2", Pitch},
    {"backplane", "light, full or none", BackplaneOf},
    {"address_bytes", "4, or 1 for old backplane firmware", AddressBytes},
    {"hv", "ampora, voltrim or none", Hv},
    {"ddr4", "the DDR4 size in GiB from 1 to 8", Ddr4},
    {"epcq_file", "none, or the file that keeps the configuration flash across programs", EpcqFile},
    {"fault",
     "none, or a fault switch NAME[:ARGUMENT][@TRIGGERS] (ostrel sim-config lists them; "
     "ARGUMENT decimal or 0x hexadecimal)",
     Fault},
    {"slot", "a slot ID from 0 to 7 (in a board's own section)", Slot},
};
constexpr const char* BOARDS_ACCEPTED = "a number of boards from 1 to 16";
constexpr const char* SLOTS_ACCEPTED =
    "distinct slot IDs from 0 to 7, one per board, separated by ':' (3:5)";

const Key* FindKey(const std::string& name) {
    for (const Key& key : KEYS) {
        if (name == key.name) return &key;
    }
    return nullptr;
}

// "boardN.key" names a key of board N's section.
Assignment Split(const std::string& pair, const std::string& source) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) {
        throw ConfigError(source + ": '" + pair + "' is not key=value; keys: " + AcceptedKeys());
    }
    Assignment a{source, -1, pair.substr(0, equals), pair.substr(equals + 1)};
    const std::string prefix = "board";
    // Needs both the prefix and a dot, so "boards=2" stays a plain key, while "board2.pitch=0.3"
    // becomes board 2, key "pitch". Here N is only held below MAX_BOARDS; Apply compares it with
    // the actual count, which may be given later in the text.
    if (a.key.rfind(prefix, 0) == 0 && a.key.find('.') != std::string::npos) {
        const size_t dot = a.key.find('.');
        uint64_t board = 0;
        if (!Number(a.key.substr(prefix.size(), dot - prefix.size()), SimSettings::MAX_BOARDS - 1,
                    &board)) {
            Refuse(a, "boardN.key with N a board index from 0 to 15");
        }
        a.board = static_cast<int>(board);
        a.key = a.key.substr(dot + 1);
    }
    return a;
}

std::string Text(const nlohmann::json& value, const std::string& separator) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_array()) return value.dump();
    std::string text;
    for (const auto& item : value) text += (text.empty() ? "" : separator) + Text(item, separator);
    return text;
}

void AddJsonKeys(const nlohmann::json& object, int board, const std::string& source,
                 std::vector<Assignment>& out) {
    for (const auto& [key, value] : object.items()) {
        // ParseJson walks the top-level "board" array itself. Inside a section the name is passed
        // on, and Apply refuses it as an unknown key.
        if (key == "board" && board < 0) continue;
        // Each fault needs an assignment of its own, since Fault reads one switch per value and a
        // joined "A:B" would make B the argument of A.
        if (key == "fault" && value.is_array()) {
            for (const auto& fault : value) out.push_back({source, board, key, Text(fault, "")});
            continue;
        }
        out.push_back({source, board, key, Text(value, ":")});
    }
}

std::vector<uint32_t> Slots(const Assignment& a, uint32_t boards) {
    std::vector<uint32_t> slots;
    std::stringstream text(a.value);
    std::string item;
    while (std::getline(text, item, ':')) {
        uint64_t slot = 0;
        if (!Number(item, SLOTS - 1, &slot)) Refuse(a, SLOTS_ACCEPTED);
        slots.push_back(static_cast<uint32_t>(slot));
    }
    if (slots.size() != boards)
        Refuse(a, SLOTS_ACCEPTED + std::string(", for ") + std::to_string(boards) + " boards");
    return slots;
}

void CheckDistinctSlots(const SimSettings& settings, const std::vector<Assignment>& assignments) {
    if (settings.boards > SLOTS) return;  // more than one backplane's worth: slots repeat
    std::set<uint32_t> seen;
    for (const BoardSettings& b : settings.board) {
        if (!seen.insert(b.slot).second) {
            const std::string given = SlotList(settings);
            // A clash can come from several assignments together, so no single one is to blame and
            // the last one's source is quoted with the whole slot list.
            const std::string source = assignments.empty() ? "settings" : assignments.back().source;
            throw ConfigError(source + ": key 'slots', value '" + given +
                              "': accepted: " + SLOTS_ACCEPTED);
        }
    }
}

// The last count wins, yet every one is checked, so a bad "boards" throws even if a later one
// would replace it. Without any, there is one board.
uint32_t BoardCount(const std::vector<Assignment>& assignments) {
    uint32_t boards = 1;
    for (const Assignment& a : assignments) {
        if (a.key != "boards") continue;
        uint64_t count = 0;
        if (a.board >= 0 || !Number(a.value, SimSettings::MAX_BOARDS, &count) || count == 0)
            Refuse(a, BOARDS_ACCEPTED);
        boards = static_cast<uint32_t>(count);
    }
    return boards;
}

// A medium that names no phantom is a CSV file, read now so that its faults show with the key.
void CheckMediumFile(const Assignment& a, const std::string& accepted) {
    if (IsPhantomName(a.value)) return;
    try {
        LoadScatterers(a.value);
    } catch (const std::exception& e) {
        Refuse(a, accepted + " (" + e.what() + ")");
    }
}

void Apply(const Assignment& a, SimSettings& settings) {
    if (a.key == "boards") return;
    if (a.key == "slots") {
        if (a.board >= 0) Refuse(a, "slots at the top level; 'slot' in a board's section");
        const std::vector<uint32_t> slots = Slots(a, settings.boards);
        for (uint32_t i = 0; i < settings.boards; ++i) settings.board[i].slot = slots[i];
        return;
    }
    const Key* key = FindKey(a.key);
    if (key == nullptr) {
        throw ConfigError(a.source + ": unknown key '" + a.key + "' (value '" + a.value +
                          "'); keys: " + AcceptedKeys());
    }
    // The cast to int matters: for top-level assignments board is -1, which would compare as a
    // huge unsigned number and be refused.
    if (a.board >= static_cast<int>(settings.boards)) {
        Refuse(a, "a board section for boards 0 to " + std::to_string(settings.boards - 1));
    }
    // A top-level key is written to every board, even over an earlier section value:
    // "board1.seed=5,seed=1" leaves board 1 with seed 1.
    for (uint32_t i = 0; i < settings.boards; ++i) {
        if (a.board >= 0 && static_cast<uint32_t>(a.board) != i) continue;
        if (!key->set(settings.board[i], a.value)) Refuse(a, key->accepted);
    }
    if (a.key == "medium") CheckMediumFile(a, key->accepted);
}

}  // namespace

bool ParseWholeNumber(const std::string& text, bool hex, uint64_t max, uint64_t* value) {
    const bool prefixed = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (prefixed && !hex) return false;
    const char* first = text.data() + (prefixed ? 2 : 0);
    const char* last = text.data() + text.size();
    uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed, prefixed ? 16 : 10);
    // Refuses "0x" without digits (first equals last), trailing characters, numbers too large for
    // 64 bits (reported by from_chars) and those above max. On refusal the output keeps its
    // previous value, so callers must test the result.
    if (first == last || error != std::errc() || end != last || parsed > max) return false;
    *value = parsed;
    return true;
}

bool IsPhantomName(const std::string& medium) {
    return medium == "none" || medium == "default" || medium == "wires" || medium == "cyst";
}

std::string AcceptedKeys() {
    std::string keys =
        std::string("boards (") + BOARDS_ACCEPTED + "), slots (" + SLOTS_ACCEPTED + ")";
    for (const Key& key : KEYS) keys += std::string(", ") + key.name + " (" + key.accepted + ")";
    return keys;
}

std::vector<Assignment> ParsePairs(const std::string& text, const std::string& source) {
    std::vector<Assignment> out;
    std::stringstream pairs(text);
    std::string pair;
    while (std::getline(pairs, pair, ',')) {
        // A trailing comma or an empty text adds nothing. The comma always separates, so a value
        // containing one cannot be given in this form.
        if (pair.find_first_not_of(" \t") == std::string::npos) continue;
        out.push_back(Split(pair, source));
    }
    return out;
}

std::vector<Assignment> ParseJson(const std::string& text, const std::string& source) {
    nlohmann::json document;
    try {
        // Comments (// and /* */) are allowed, so that a settings file can explain itself.
        document = nlohmann::json::parse(text, nullptr, true, true);
    } catch (const nlohmann::json::exception& e) {
        throw ConfigError(source + ": not valid JSON: " + e.what());
    }
    if (!document.is_object()) throw ConfigError(source + ": not a JSON object of settings");
    std::vector<Assignment> out;
    // General keys go in before the sections, so a board's own value overrides the general one
    // when Resolve applies them in order.
    AddJsonKeys(document, -1, source, out);
    if (!document.contains("board")) return out;
    const nlohmann::json& sections = document["board"];
    if (!sections.is_array() || sections.size() > SimSettings::MAX_BOARDS) {
        throw ConfigError(source + ": key 'board', value '" + sections.dump() +
                          "': accepted: an array of per-board objects, board 0 first");
    }
    // The position in the array is the board index, so an empty object {} keeps a place for a
    // board without settings of its own.
    for (size_t i = 0; i < sections.size(); ++i) {
        if (!sections[i].is_object()) {
            throw ConfigError(source + ": key 'board', value '" + sections[i].dump() +
                              "': accepted: an object of one board's settings");
        }
        AddJsonKeys(sections[i], static_cast<int>(i), source, out);
    }
    return out;
}

std::vector<Assignment> ParseFile(const std::string& path) {
    const std::string source = "OSTREL_SIM_CONFIG file '" + path + "'";
    std::ifstream file(path);
    if (!file) {
        throw ConfigError("OSTREL_SIM_CONFIG: cannot read file '" + path +
                          "': " + std::strerror(errno) + "; accepted: a readable JSON file");
    }
    std::stringstream text;
    text << file.rdbuf();
    return ParseJson(text.str(), source);
}

SimSettings Resolve(const std::vector<Assignment>& assignments) {
    SimSettings settings;
    settings.boards = BoardCount(assignments);
    settings.board.assign(settings.boards, BoardSettings{});
    // Default slots are set before the assignments so that these can change them; with ten boards
    // they run 0 to 7, then 0 and 1.
    for (uint32_t i = 0; i < settings.boards; ++i) settings.board[i].slot = i % SLOTS;
    for (const Assignment& a : assignments) Apply(a, settings);
    CheckDistinctSlots(settings, assignments);
    return settings;
}

}  // namespace sim
