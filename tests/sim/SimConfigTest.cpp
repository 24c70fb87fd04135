// Settings of the simulated bus from outside: the key=value form and the JSON form give the same
// settings, every wrong setting is named with its key, value and what is accepted, and the bus
// built from them fails DriverOpen rather than run on a default.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "module/BoardMap.h"
#include "pcie/Platform.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"
#include "sim/config/ConfigError.h"
#include "sim/config/SimConfig.h"

namespace {

// Gives the message of a ConfigError, or "no error" when nothing is thrown, so a missing refusal
// shows up as a readable mismatch. An exception of another type passes through and fails the test.
std::string Failure(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const sim::ConfigError& e) {
        return e.what();
    }
    return "no error";
}

// Runs the whole path from text to settings and back to printed lines, which lets two settings be
// compared as plain strings. The second argument of ParsePairs is the source name that error
// messages begin with.
std::vector<std::string> FromPairs(const std::string& pairs) {
    return sim::DescribeSettings(sim::Resolve(sim::ParsePairs(pairs, "OSTREL_SIM")));
}

std::vector<std::string> FromJson(const std::string& json) {
    return sim::DescribeSettings(sim::Resolve(sim::ParseJson(json, "file")));
}

// A file that exists for the test's life.
struct TempFile {
    // The process ID keeps test processes running side by side apart, and the counter keeps files
    // of one process apart.
    explicit TempFile(const std::string& content, const char* suffix = ".json") {
        path = testing::TempDir() + "ostrel-sim-" + std::to_string(getpid()) + "-" +
               std::to_string(counter++) + suffix;
        // The unnamed stream is closed at the end of this statement, so the content is in the file
        // before a test reads it.
        std::ofstream(path) << content;
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
    static inline int counter = 0;
};

class SimConfigTest : public ::testing::Test {
protected:
    // The bus is one instance for the whole process. Configuring one board again keeps the
    // settings, or the configuration error, of one test from reaching the next.
    void TearDown() override { sim::Bus::Instance().Configure(1); }
};

}  // namespace

TEST_F(SimConfigTest, PairsAndJsonGiveTheSameSettings) {
    const struct {
        const char* pairs;
        const char* json;
    } cases[] = {
        {"", "{}"},
        {"boards=3", R"({"boards": 3})"},
        {"boards=2,slots=3:5,medium=wires,noise=30,seed=7,pace=fast",
         R"({"boards": 2, "slots": [3, 5], "medium": "wires", "noise": 30, "seed": 7,
             "pace": "fast"})"},
        {"elements=64,pitch=0.2,backplane=full,address_bytes=1,hv=voltrim,ddr4=2",
         R"({"elements": 64, "pitch": 0.2, "backplane": "full", "address_bytes": 1,
             "hv": "voltrim", "ddr4": 2})"},
        {"fault=LmkNeverLocks,fault=PcieDmaStalled:3@40",
         R"({"fault": ["LmkNeverLocks", "PcieDmaStalled:3@40"]})"},
        {"boards=2,board1.medium=cyst,board1.slot=6",
         R"({"boards": 2, "board": [{}, {"medium": "cyst", "slot": 6}]})"},
    };
    for (const auto& c : cases) {
        // Names the failing pair string in the output, since all cases share the same assertion.
        SCOPED_TRACE(c.pairs);
        EXPECT_EQ(FromPairs(c.pairs), FromJson(c.json));
    }
    // What is printed reads back as the same settings.
    const std::vector<std::string> lines = FromPairs(cases[5].pairs);
    // The last case is used because it has a setting for a single board. Its printed lines are
    // joined into one pair string, which ends in a comma that ParsePairs has to accept.
    std::string joined;
    for (const std::string& line : lines) joined += line + ",";
    EXPECT_EQ(FromPairs(joined), lines);
}

TEST_F(SimConfigTest, BoardsOnOneBackplaneHaveDistinctSlots) {
    const sim::SimSettings three = sim::Resolve(sim::ParsePairs("boards=3", "OSTREL_SIM"));
    ASSERT_EQ(three.board.size(), 3u);
    // Without a slots setting each board takes its own index as slot.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(three.board[i].slot, i);
    // Slots are separated by colons because the comma already separates the pairs.
    const sim::SimSettings given = sim::Resolve(sim::ParsePairs("boards=2,slots=3:5", "x"));
    EXPECT_EQ(given.board[0].slot, 3u);
    EXPECT_EQ(given.board[1].slot, 5u);
}

TEST_F(SimConfigTest, EveryWrongSettingIsNamed) {
    // The directory itself does not exist, so opening the file fails whatever rights the test runs
    // with.
    const std::string unreadable = testing::TempDir() + "no-such-dir/medium.csv";
    // The first line passes as a header because none of its fields is a number. The second has two
    // fields where three are needed.
    const TempFile badCsv("x,z,r\n1,2\n", ".csv");
    // Several cases are wrong only in combination: 4:4 repeats a slot, slots=1 gives one slot for
    // two boards, and board2 names a board that the default count does not have. AfeNoReadBack:2
    // and LmkNeverLocks:1 name known switches with an argument they do not take.
    const struct {
        const char* pairs;
        std::string message;
    } cases[] = {
        {"nosie=3", "OSTREL_SIM: unknown key 'nosie' (value '3'); keys: boards ("},
        {"medium", "OSTREL_SIM: 'medium' is not key=value; keys: boards ("},
        {"boards=0", "OSTREL_SIM: key 'boards', value '0': accepted: a number of boards from 1"},
        {"boards=17", "OSTREL_SIM: key 'boards', value '17': accepted: a number of boards from 1"},
        {"boards=2,slots=4:4", "key 'slots', value '4:4': accepted: distinct slot IDs from 0 to 7"},
        {"boards=2,slots=1", "key 'slots', value '1': accepted: distinct slot IDs"},
        {"slots=8", "key 'slots', value '8': accepted: distinct slot IDs from 0 to 7"},
        {"noise=loud",
         "key 'noise', value 'loud': accepted: none, or a number of dB below the "
         "strongest echo from 0 to 200"},
        {"seed=-1", "key 'seed', value '-1': accepted: a whole number from 0 to 4294967295"},
        {"pace=slow", "key 'pace', value 'slow': accepted: realtime or fast"},
        {"elements=129", "key 'elements', value '129': accepted: a whole number of probe elements"},
        {"pitch=5", "key 'pitch', value '5': accepted: the element pitch in mm from 0.05 to 2"},
        {"backplane=huge", "key 'backplane', value 'huge': accepted: light, full or none"},
        {"address_bytes=2", "key 'address_bytes', value '2': accepted: 4, or 1"},
        {"hv=mains", "key 'hv', value 'mains': accepted: ampora, voltrim or none"},
        {"ddr4=16", "key 'ddr4', value '16': accepted: the DDR4 size in GiB from 1 to 8"},
        {"fault=Gremlins", "key 'fault', value 'Gremlins': accepted: none, or a fault switch"},
        {"fault=AfeNoReadBack:2", "key 'fault', value 'AfeNoReadBack:2': accepted:"},
        {"fault=LmkNeverLocks:1", "key 'fault', value 'LmkNeverLocks:1': accepted:"},
        {"fault=I2cBusyStuck@soon", "key 'fault', value 'I2cBusyStuck@soon': accepted:"},
        {"board2.medium=cyst",
         "key 'medium', value 'cyst': accepted: a board section for boards 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pairs);
        const std::string message =
            Failure([&] { sim::Resolve(sim::ParsePairs(c.pairs, "OSTREL_SIM")); });
        // Searched for as a part of the message, so a case can leave out the source name in front
        // and the rest of the accepted text behind.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // A medium file is read with the settings: its faults are named with the key.
    EXPECT_NE(Failure([&] {
                  sim::Resolve(sim::ParsePairs("medium=" + unreadable, "S"));
              }).find("S: key 'medium', value '" + unreadable + "': accepted: none, default"),
              std::string::npos);
    EXPECT_NE(Failure([&] {
                  sim::Resolve(sim::ParsePairs("medium=" + badCsv.path, "S"));
              }).find(badCsv.path),
              std::string::npos);
}

// Numbers read as the tool's options read them: decimal, a leading 0 no octal prefix; "0x" only
// in a fault switch's argument (addresses and bit masks, as `ostrel sim-config` prints them).
TEST_F(SimConfigTest, NumbersAreDecimalAndHexadecimalOnlyInFaultArguments) {
    // The right-hand side is the printed form of the value that was read. With 010 an octal
    // reading would print 8, not 10, and 0X1F comes back in lower case.
    const struct {
        const char* pairs;
        const char* line;
    } read[] = {
        {"seed=010", "seed=10"},
        {"seed=09", "seed=9"},
        {"elements=064", "elements=64"},
        {"ddr4=02", "ddr4=2"},
        {"boards=010", "boards=10"},
        {"boards=2,slots=03:07", "slots=3:7"},
        {"boards=2,board01.seed=5", "board1.seed=5"},
        {"noise=010", "noise=10.000000"},
        {"fault=UcdRailFault:010@010", "fault=UcdRailFault:10@10"},
        {"fault=EpcqWordStuck:0x1000004", "fault=EpcqWordStuck:0x1000004"},
        {"fault=I2cAddressNacks:0X1F", "fault=I2cAddressNacks:0x1f"},
    };
    for (const auto& c : read) {
        SCOPED_TRACE(c.pairs);
        const std::vector<std::string> lines = FromPairs(c.pairs);
        // Compares whole lines, so seed=10 is not satisfied by a longer line such as seed=100. The
        // other settings are printed too and are ignored here.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
    }
    // 4294967296 is one more than a 32-bit seed can hold. Signs, exponents and blanks before or
    // after the number are refused as well. Hexadecimal depends on the switch: EpcqWordStuck takes
    // it above, UcdRailFault does not, and neither does the number after @.
    const char* refused[] = {
        "seed=0x10",
        "elements=0x10",
        "ddr4=0x2",
        "boards=0x2",
        "slots=0x3",
        "board0x0.seed=1",
        "noise=0x10",
        "pitch=0x1p-2",
        "fault=UcdRailFault@0x10",
        "seed=1e3",
        "seed=+5",
        "seed= 5",
        "seed=4294967296",
        "fault=UcdRailFault:0x",
        "fault=UcdRailFault:0x18",
        "noise=3 ",
    };
    for (const char* pairs : refused) {
        SCOPED_TRACE(pairs);
        const std::string message =
            Failure([&] { sim::Resolve(sim::ParsePairs(pairs, "OSTREL_SIM")); });
        // This is the text between the value and the accepted range in a refusal, so it matches
        // whichever key is at fault.
        EXPECT_NE(message.find("': accepted: "), std::string::npos) << message;
    }
}

// A medium file that gives no scatterers is refused with the file, and the line where there is
// one: a directory, /dev/null, a header alone, one column, a line that is not three numbers (a
// first line is a header only when none of its three fields is a number).
TEST_F(SimConfigTest, EveryWrongMediumFileIsNamedWithItsLine) {
    const TempFile oneColumn("1\n2\n3\n", ".csv");
    const TempFile oneValue("5\n", ".csv");
    // A proper header followed by a comment line: each line is acceptable, but no scatterer
    // results, so the message has no line number.
    const TempFile headerOnly("x_mm,z_mm,reflectivity\n# none yet\n", ".csv");
    const TempFile words("x,z,r\n1,2,3\nthe end\n", ".csv");
    // Two of the three fields are numbers, so the first line counts as broken data and not as a
    // header.
    const TempFile halfHeader("1,2,reflectivity\n3,4,5\n", ".csv");
    // Without commas the first line is one field, not three, so it is refused before the numbers
    // below are looked at.
    const TempFile semicolons("x;z;r\n1;2;3\n", ".csv");
    const std::string folder = testing::TempDir();
    const struct {
        std::string path;
        std::string problem;
    } cases[] = {
        {folder, folder + " is a directory, not a CSV file of scatterers"},
        {"/dev/null", "/dev/null: no scatterers (lines of x,z,reflectivity in millimetres)"},
        {headerOnly.path, headerOnly.path + ": no scatterers"},
        {oneColumn.path, oneColumn.path + ":1: expected x,z,reflectivity (millimetres), found '1'"},
        {oneValue.path, oneValue.path + ":1: expected x,z,reflectivity"},
        {words.path, words.path + ":3: expected x,z,reflectivity (millimetres), found 'the end'"},
        {halfHeader.path, halfHeader.path + ":1: expected x,z,reflectivity"},
        {semicolons.path, semicolons.path + ":1: expected x,z,reflectivity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string pairs =
            Failure([&] { sim::Resolve(sim::ParsePairs("medium=" + c.path, "OSTREL_SIM")); });
        // rfind with position 0 can only match at the very beginning, so 0 means that the message
        // starts with this text.
        EXPECT_EQ(pairs.rfind("OSTREL_SIM: key 'medium', value '" + c.path + "': accepted: ", 0),
                  0u)
            << pairs;
        // The parenthesis is part of the search: the file's own problem stands in brackets after
        // the list of accepted values.
        EXPECT_NE(pairs.find("(" + c.problem), std::string::npos) << pairs;
        // The same medium is now named through a settings file. Building the JSON with the library
        // escapes whatever the path contains.
        const TempFile json(nlohmann::json({{"medium", c.path}}).dump());
        const std::string file =
            Failure([&] { sim::Resolve(sim::AssignmentsOf(json.path.c_str(), "")); });
        // The message must name both files, the settings file that holds the key here and the
        // medium file with its problem below.
        EXPECT_NE(file.find("OSTREL_SIM_CONFIG file '" + json.path + "': key 'medium'"),
                  std::string::npos)
            << file;
        EXPECT_NE(file.find(c.problem), std::string::npos) << file;
    }
    // The refusal fails DriverOpen with the file and the line on the standard error stream.
    sim::ConfigureFromOutside(nullptr, "medium=" + oneColumn.path);
    // Capturing starts after the bus is configured, so the text found below must have been written
    // by DriverOpen.
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::DriverOpen(0), platform::STATUS_INVALID_PARAMETER);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(oneColumn.path + ":1: expected"),
              std::string::npos);
}

TEST_F(SimConfigTest, FileFaultsAreNamed) {
    // The text stops after the colon, so the parser runs out of input before it finds a value.
    const TempFile notJson("{\"boards\": ");
    const TempFile notObject("[1, 2]");
    const TempFile wrongValue(R"({"noise": "loud"})");
    // Board sections are an array indexed by board. A single object is refused and appears in the
    // message as compact JSON.
    const TempFile badSection(R"({"board": {"medium": "cyst"}})");
    const std::string missing = testing::TempDir() + "no-such-settings.json";
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {missing, "OSTREL_SIM_CONFIG: cannot read file '" + missing +
                      "': No such file or directory; accepted: a readable JSON file"},
        {notJson.path, "OSTREL_SIM_CONFIG file '" + notJson.path + "': not valid JSON: "},
        {notObject.path, "': not a JSON object of settings"},
        {wrongValue.path, "OSTREL_SIM_CONFIG file '" + wrongValue.path +
                              "': key 'noise', value 'loud': accepted: none, or a number"},
        {badSection.path, "key 'board', value '{\"medium\":\"cyst\"}': accepted: an array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // An empty second argument leaves the file as the only source of settings.
        const std::string message =
            Failure([&] { sim::Resolve(sim::AssignmentsOf(c.path.c_str(), "")); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // OSTREL_SIM comes after the file: its values win.
    const TempFile file(R"({"medium": "wires", "seed": 4})");
    // Both sources set the seed and 9 replaces the file's 4, while medium, set only in the file,
    // stays.
    const sim::SimSettings s = sim::Resolve(sim::AssignmentsOf(file.path.c_str(), "seed=9"));
    EXPECT_EQ(s.board[0].medium, "wires");
    EXPECT_EQ(s.board[0].seed, 9u);
}

// Settings that cannot be taken leave one healthy board and fail DriverOpen with the message;
// configuring the bus again clears the error.
TEST_F(SimConfigTest, WrongSettingsFailDriverOpenWithTheMessage) {
    sim::ConfigureFromOutside(nullptr, "boards=2,noise=loud");
    // boards=2 is valid by itself, yet it is not applied: one wrong setting rejects the whole set.
    EXPECT_EQ(sim::Bus::Instance().BoardCount(), 1u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::DriverOpen(0), platform::STATUS_INVALID_PARAMETER);
    // Compares the complete output, so DriverOpen must print this one line and nothing more.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sim: OSTREL_SIM: key 'noise', value 'loud': accepted: none, or a number of dB "
              "below the strongest echo from 0 to 200\n");

    sim::ConfigureFromOutside(nullptr, "boards=2");
    EXPECT_EQ(sim::ConfigurationError(), "");
    EXPECT_EQ(platform::DriverOpen(0), platform::STATUS_SUCCESS);
    // Closes the one open that succeeded; the refused one above needs no close.
    EXPECT_EQ(platform::DriverClose(), platform::STATUS_SUCCESS);
}

// The settings reach the boards: slots, DDR4, pace, backplane, and faults from the start.
TEST_F(SimConfigTest, BoardsTakeTheirSettings) {
    // Keys without a prefix apply to all three boards, while board1. and board2. change one board
    // each.
    sim::ConfigureFromOutside(nullptr,
                              "boards=3,slots=3:5:6,ddr4=2,pace=fast,board1.backplane=none,"
                              "board2.fault=I2cBusyStuck");
    // Stops here if the settings were refused, since the bus would then hold one board and the
    // indexes below would not exist.
    ASSERT_EQ(sim::ConfigurationError(), "");
    sim::Bus& bus = sim::Bus::Instance();
    ASSERT_EQ(bus.BoardCount(), 3u);
    const uint32_t slots[] = {3, 5, 6};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bus.GetBoard(i).SlotId(), slots[i]);
        EXPECT_EQ(bus.GetBoard(i).Ddr4Size(), uint64_t{2} << 30);
        EXPECT_EQ(bus.GetBoard(i).GetPace(), sim::Pace::Fast);
    }
    EXPECT_NO_THROW(bus.GetBoard(0).BackplaneFirmwareVersion());
    // Without a backplane there is no firmware version to give, so asking for it throws.
    EXPECT_THROW(bus.GetBoard(1).BackplaneFirmwareVersion(), std::logic_error);
    constexpr uint64_t I2C_STATUS = kaldo::board::I2C + 0x14;
    // Board 1 is the control: its I2C core is idle, so the busy bit on board 2 comes from the
    // fault and not from the common settings.
    EXPECT_EQ(bus.GetBoard(1).Peek(kaldo::board::BAR, I2C_STATUS), 0u);
    EXPECT_EQ(bus.GetBoard(2).Peek(kaldo::board::BAR, I2C_STATUS), 1u) << "stuck busy";
    // The fault is also kept in the settings in effect, listed once for the board that has it.
    EXPECT_EQ(sim::SettingsInEffect().board[2].faults.size(), 1u);
}
