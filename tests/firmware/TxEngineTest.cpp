// The slave SPI programming engine on a scripted port: header limits, the wire traffic of each
// operation, verification, data sets, and every limit that keeps a hostile file in bounds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "TxFiles.h"
#include "firmware/SspiEngine.h"
#include "firmware/SspiResult.h"

namespace {

using namespace kaldo::sspi;
using sspiwriter::Algorithm;
using sspiwriter::Bytes;
using sspiwriter::Header;

// Records what the engine puts on the wire; answers receives from a script, then with 0x00.
class ScriptedPort : public SspiPort {
public:
    // The three kinds of call below go into one list in the order they happen, so a test can
    // compare a whole sequence, including which bytes fall between a select and its release.
    void StartTransaction() override { events.push_back("select"); }
    void EndTransaction() override { events.push_back("release"); }
    void Transmit(std::span<const uint8_t> bytes) override {
        // Each call becomes one entry, so comparing the list also fixes how the engine groups its
        // bytes: a four-byte command must arrive as "tx c6 00 00 00", not as two halves.
        events.push_back(fmt::format("tx {:02x}", fmt::join(bytes, " ")));
        // The same bytes again without call boundaries, for tests that care about the content of a
        // transfer and not about how it was split up.
        sent.insert(sent.end(), bytes.begin(), bytes.end());
    }
    void Receive(std::span<uint8_t> bytes) override {
        for (uint8_t& byte : bytes) {
            // An exhausted script reads as 0x00. For a busy poll that expects 0x00 under mask 0x80
            // this means idle, so a test of a busy device must script an answer for every try.
            byte = answers.empty() ? 0x00 : answers.front();
            if (!answers.empty()) answers.pop_front();
        }
        events.push_back(fmt::format("rx {}", bytes.size()));
    }
    void Clock() override { events.push_back("clock"); }
    void Sleep(uint64_t ms) override { events.push_back(fmt::format("sleep {}", ms)); }

    // Nothing here is cleared between runs. A test that runs the engine more than once must clear
    // events or sent itself before it counts or compares them.
    std::vector<std::string> events;
    Bytes sent;
    std::deque<uint8_t> answers;
};

// One engine, port and pair of counters serve all runs of a test. A run that succeeds after a
// failed one therefore also shows that the engine carries no loop depth, open transaction or read
// position over.
class TxEngine : public ::testing::Test {
protected:
    // Writes the files under fixed names and runs the engine on them. A null data pointer gives a
    // run without a data file, in which an operation that needs one must end in DATA_ERROR.
    int Run(const Bytes& algorithm, const Bytes* data = nullptr) {
        const std::string sea = files.Write("a.sea", algorithm);
        const std::string sed = data ? files.Write("d.sed", *data) : "";
        return engine->Run(sea.c_str(), sed.c_str(), port, processed, total);
    }
    int Run(const Algorithm& algorithm, const Header& header = {}) {
        return Run(algorithm.File(header));
    }
    int Run(const Algorithm& algorithm, const Bytes& data) { return Run(algorithm.File(), &data); }

    TxFiles files;
    ScriptedPort port;
    std::unique_ptr<SspiEngine> engine = std::make_unique<SspiEngine>();
    std::atomic<uint64_t> processed{0};
    std::atomic<uint64_t> total{0};
};

// The smallest algorithm that runs to OK: a header followed directly by the end marker. Header
// tests use it so that no operation can influence the result.
Algorithm Ends() {
    return Algorithm().End();
}

// Each case changes one header field and leaves the others acceptable. Version 3.1.0 is lower than
// 4.0.0 as a whole but is refused for its middle byte. A nesting need of 3 passes and 4 fails, the
// same limit that the nested loop cases below meet.
TEST_F(TxEngine, HeaderAcceptanceLimits) {
    struct Case {
        const char* what;
        std::array<uint8_t, 3> version;
        // When empty, the writer puts in a sum that the engine accepts.
        std::optional<std::array<uint8_t, 2>> sum;
        uint8_t nesting;
        int result;
    } cases[] = {
        {"version 4.0.0", {4, 0, 0}, {}, 3, OK},
        {"version 3.1.0: each byte on its own", {3, 1, 0}, {}, 3, UNSUPPORTED_VERSION},
        {"version 5.0.0", {5, 0, 0}, {}, 3, UNSUPPORTED_VERSION},
        {"version 0.0.1", {0, 0, 1}, {}, 3, UNSUPPORTED_VERSION},
        {"sum bytes 0xFF match any sum", {1, 0, 0}, std::array<uint8_t, 2>{0xFF, 0xFF}, 3, OK},
        {"wrong sum", {1, 0, 0}, std::array<uint8_t, 2>{0x12, 0x34}, 3, HEADER_SUM_MISMATCH},
        {"nesting need 4", {1, 0, 0}, {}, 4, MALFORMED_HEADER},
    };
    for (const auto& c : cases) {
        Header header;
        header.version = c.version;
        header.sum = c.sum;
        header.nesting = c.nesting;
        EXPECT_EQ(Run(Ends(), header), c.result) << c.what;
    }
    // One sum byte 0xFF, the other checked.
    const Bytes good = Ends().File();
    const size_t high = good.size() - 4;  // 0xA8, high, low, 0x60, then the end marker
    Bytes anyHigh = good;
    anyHigh[high] = 0xFF;
    EXPECT_EQ(Run(anyHigh), OK);
    // Flipping one bit changes the low byte whatever its value was, so the sum is certainly wrong
    // while the high byte still matches anything.
    anyHigh[high + 1] ^= 1;
    EXPECT_EQ(Run(anyHigh), HEADER_SUM_MISMATCH);
}

TEST_F(TxEngine, CutOrMissingPartsOfTheHeaderAreMalformed) {
    const Bytes good = Ends().File();
    // Tries all lengths from the empty file up to the one that ends just before 0x60. The next
    // longer one is left out because its header is complete and only the operations are lacking.
    for (size_t length = 0; length + 1 < good.size(); ++length) {
        const int result = Run(Bytes(good.begin(), good.begin() + length));
        EXPECT_TRUE(result == MALFORMED_HEADER || result == ALGORITHM_ERROR) << length;
    }
    Bytes noStart = good;
    // Second byte from the end is the 0x60 that closes the header. The sum before it stays right,
    // so only the missing start byte can be the cause of the refusal.
    noStart[good.size() - 2] = 0x61;
    EXPECT_EQ(Run(noStart), MALFORMED_HEADER);
    EXPECT_EQ(engine->Run("/nonexistent/a.sea", "", port, processed, total), ALGORITHM_NOT_OPENED);
    EXPECT_EQ(engine->Run(files.Directory().c_str(), "", port, processed, total),
              ALGORITHM_NOT_OPENED)
        << "a directory is no file";
    const std::string sea = files.Write("a.sea", good);
    EXPECT_EQ(engine->Run(sea.c_str(), "/nonexistent/d.sed", port, processed, total),
              DATA_FILE_INVALID);
    const Bytes bad{0x07};
    EXPECT_EQ(Run(good, &bad), DATA_FILE_INVALID) << "neither a data set nor a table";
    // The total already counts both files although the data file was refused, here the algorithm's
    // size plus one byte.
    EXPECT_EQ(total.load(), good.size() + bad.size());
    EXPECT_LE(processed.load(), total.load()) << "never more than 100 percent";
    // The port was never cleared, so this covers all the runs above: no refused file may cause
    // even a chip select.
    EXPECT_TRUE(port.events.empty());
}

TEST_F(TxEngine, NamesOfSixtyFourCharactersAreRefused) {
    const std::string prefix = files.Directory() + "/";
    // With a directory of 16 characters the prefix has 17, which leaves 46 letters to reach 63.
    // The subtraction is unsigned, so a prefix longer than 63 would wrap to a huge length.
    const std::string name63 = prefix + std::string(63 - prefix.size(), 'a');
    const std::string name64 = name63 + "b";
    sspiwriter::WriteFile(name63, Ends().File());
    // This file really exists, so its refusal can only come from the length of its name.
    sspiwriter::WriteFile(name64, Ends().File());
    EXPECT_EQ(engine->Run(name63.c_str(), "", port, processed, total), OK);
    EXPECT_EQ(engine->Run(name64.c_str(), "", port, processed, total), ALGORITHM_NOT_OPENED);
    // A data file name that is too long gives the algorithm's error code, unlike a data file that
    // is missing, which gives DATA_FILE_INVALID.
    EXPECT_EQ(engine->Run(name63.c_str(), name64.c_str(), port, processed, total),
              ALGORITHM_NOT_OPENED);
    EXPECT_EQ(engine->Run(nullptr, nullptr, port, processed, total), ALGORITHM_NOT_OPENED);
}

TEST_F(TxEngine, OperationsOnTheWire) {
    Algorithm a;
    // The comment and the wait leave no entry in the expected list, and a clock of 100 reaches the
    // port as a single Clock call.
    a.Comment("x").Command({0xC6, 0, 0, 0}).Clock(100).Wait(7).Sleep(5);
    a.Query({0xE0, 0, 0, 0}, {0x01, 0x2B}, {0xFF, 0xF0}).End();
    // 0x2B and 0x2F differ in 0x04, and 0x04 under the mask 0xF0 is 0, so the query matches.
    port.answers = {0x01, 0x2F};  // differs only under the mask's zero bits
    EXPECT_EQ(Run(a), OK);
    const std::vector<std::string> expected = {"select",         "tx c6 00 00 00", "release",
                                               "clock",          "sleep 5",        "select",
                                               "tx e0 00 00 00", "rx 2",           "release"};
    EXPECT_EQ(port.events, expected);
}

TEST_F(TxEngine, VerificationComparesWhatWasClocked) {
    struct Case {
        const char* what;
        Bytes expected, mask;
        // With 0 the whole of expected is compared: 0x34 against 0x35 fails on the very last bit.
        // With 10, two bytes are received but only the top two bits of the second count, so 0x40
        // equals 0x7F (both 01) and differs from 0x80 (10).
        uint64_t bits;
        Bytes answer;
        int result;
    } cases[] = {
        {"equal", {0x12, 0x34}, {}, 0, {0x12, 0x34}, OK},
        {"differs", {0x12, 0x34}, {}, 0, {0x12, 0x35}, VERIFY_MISMATCH},
        {"masked away", {0x12, 0x34}, {0xFF, 0xF0}, 0, {0x12, 0x3F}, OK},
        {"under the mask", {0x12, 0x34}, {0xFF, 0xF0}, 0, {0x12, 0x74}, VERIFY_MISMATCH},
        {"unclocked bits of a 10-bit read", {0x12, 0x40}, {}, 10, {0x12, 0x7F}, OK},
        {"clocked bits of a 10-bit read", {0x12, 0x40}, {}, 10, {0x12, 0x80}, VERIFY_MISMATCH},
    };
    for (const auto& c : cases) {
        // The assignment replaces the script, so no answer left by one case can reach the next.
        port.answers = {c.answer.begin(), c.answer.end()};
        Algorithm a;
        a.StartTransaction().Receive(c.expected, c.mask, c.bits).EndTransaction().End();
        EXPECT_EQ(Run(a), c.result) << c.what;
    }
}

TEST_F(TxEngine, RepeatRunsUntilTheDeviceAnswers) {
    // Only bit 7 of the answer counts: set means busy and fails the try, clear ends the repeat
    // with success. Running out of tries is an error of its own, not a verify mismatch.
    auto poll = [](uint64_t tries) {
        Algorithm a;
        a.Repeat(tries).Query({0xF0, 0, 0, 0}, {0x00}, {0x80}).EndRepeat().End();
        return a;
    };
    port.answers = {0x80, 0xFF, 0x7F};  // busy, busy, idle (other bits masked away)
    EXPECT_EQ(Run(poll(10)), OK);
    EXPECT_EQ(std::count(port.events.begin(), port.events.end(), "rx 1"), 3);
    // Exactly as many answers as tries. A fourth receive would get 0x00 and succeed, so the result
    // also proves that the engine stops after three.
    port.answers = {0x80, 0x80, 0x80};
    EXPECT_EQ(Run(poll(3)), LOOP_NEVER_SUCCEEDED);
    // The script is empty now, so a single try would succeed. The failure shows that a count of 0
    // makes no try at all.
    EXPECT_EQ(Run(poll(0)), LOOP_NEVER_SUCCEEDED);
    // A mismatch in a plain loop ends it.
    port.answers = {0x00, 0x80};
    port.events.clear();
    Algorithm loop;
    // The first answer matches and the second does not, so two of the five passes are made. A
    // repeat would have tried again after the mismatch.
    loop.Loop(5).Query({0xF0, 0, 0, 0}, {0x00}, {0x80}).EndLoop().End();
    EXPECT_EQ(Run(loop), VERIFY_MISMATCH);
    EXPECT_EQ(std::count(port.events.begin(), port.events.end(), "rx 1"), 2);
}

TEST_F(TxEngine, DataSetsStoredAndCompressed) {
    const Bytes image = sspiwriter::TestImage(4);
    for (bool compressed : {false, true}) {
        // The small set stands first in the table but is sent last, so sets must be found by
        // identifier and not by their order. Data code 0x25 reads set 0x04, and the default code
        // reads set 0x27.
        const Bytes data = sspiwriter::TableDataFile(
            {{0x04, {1, 2, 3, 4}}, {0x27, image, compressed, 16}}, "comment");
        Algorithm a;
        // Each pass sends 128 bits, 16 bytes, and goes on where the pass before stopped, so four
        // passes send the 64 bytes of the image once.
        a.Loop(4).StartTransaction().TransmitSet(128).EndTransaction().EndLoop();
        a.StartTransaction().TransmitSet(32, 0x25).EndTransaction().End();
        port.sent.clear();
        EXPECT_EQ(Run(a, data), OK) << compressed;
        // The expected bytes are the same in both rounds, since compression must not show on the
        // wire.
        Bytes expected = image;
        expected.insert(expected.end(), {1, 2, 3, 4});
        EXPECT_EQ(port.sent, expected) << compressed;
    }
    // A single data set serves every identifier.
    Algorithm single;
    // Both codes draw on the same read position here: 8 bytes through the default code, then the
    // next 8 through 0x25, which together are the first 16 bytes of the image.
    single.StartTransaction().TransmitSet(64).TransmitSet(64, 0x25).EndTransaction().End();
    port.sent.clear();
    EXPECT_EQ(Run(single, sspiwriter::SingleDataFile({0, image, true, 8})), OK);
    EXPECT_EQ(port.sent, Bytes(image.begin(), image.begin() + 16));
}

TEST_F(TxEngine, ReadPositionsAndRewinds) {
    const Bytes data = sspiwriter::TableDataFile({{0x04, {1, 2, 3, 4}}, {0x27, {5, 6, 7, 8}}});
    Algorithm a;
    // Every transfer takes two bytes and the two sets alternate, so the engine has to keep one
    // read position for each set.
    a.StartTransaction().TransmitSet(16).TransmitSet(16, 0x25).TransmitSet(16);
    a.TransmitSet(16, 0x25).EndTransaction().End();
    EXPECT_EQ(Run(a, data), OK);
    EXPECT_EQ(port.sent, (Bytes{5, 6, 1, 2, 7, 8, 3, 4})) << "each set goes on where it stopped";

    // A jump back to an earlier data set and a reset of the data file restart the byte count.
    Algorithm back;
    back.StartTransaction().TransmitSet(32).TransmitSet(8, 0x25).ResetData().EndTransaction();
    back.End();
    const Bytes file = back.File();
    port.sent.clear();
    EXPECT_EQ(Run(file, &data), OK);
    EXPECT_EQ(port.sent, (Bytes{5, 6, 7, 8, 1}));
    // The reset puts only the processed count back. The total stays the size of both files, so a
    // run can end in success far below 100 percent.
    EXPECT_EQ(total.load(), file.size() + data.size());
    EXPECT_EQ(processed.load(), 2u) << "after the reset: the algorithm's last two bytes";
}

TEST_F(TxEngine, HostileFilesEndInBounds) {
    // Builds the start of a transaction from raw bytes, so the bit count and what follows may
    // contradict each other. It adds neither the end of the transaction nor the end marker; a case
    // that needs them supplies them.
    auto transaction = [](uint64_t bits, const Bytes& tail) {
        Bytes ops{0x10, 0x12};
        sspiwriter::PutNumber(ops, bits);
        ops.insert(ops.end(), tail.begin(), tail.end());
        return Algorithm().Raw(ops);
    };
    const Bytes body1025(1025, 0x1F);
    Bytes wideMask{0x10, 0x13};
    // 8200 bits are 1025 bytes, one more than the 1024 that the mask of a receive may have.
    sspiwriter::PutNumber(wideMask, 8200);
    wideMask.push_back(0x21);
    wideMask.insert(wideMask.end(), 1025, 0xFF);
    // Some limits are tested from both sides, such as 1025 and 1024 bytes of loop body or four and
    // three nested loops. The counts of nested loops multiply: 4096 times 4096 is 16,777,216
    // passes, refused although the body is empty.
    struct Case {
        const char* what;
        Algorithm algorithm;
        int result;
    } cases[] = {
        {"loop body of 1025 bytes", Algorithm().Loop(1).Raw(body1025).EndLoop().End(),
         ALGORITHM_ERROR},
        {"loop body of 1024 bytes", Algorithm().Loop(1).Raw(Bytes(1024, 0x1F)).EndLoop().End(), OK},
        {"four nested loops",
         Algorithm().Loop(1).Loop(1).Loop(1).Loop(1).EndLoop().EndLoop().EndLoop().EndLoop().End(),
         ALGORITHM_ERROR},
        {"three nested loops",
         Algorithm().Loop(2).Repeat(2).Loop(2).Wait(1).EndLoop().EndRepeat().EndLoop().End(), OK},
        {"crossed loop ends", Algorithm().Loop(1).Wait(1).EndRepeat().End(), ALGORITHM_ERROR},
        {"loop that never ends", Algorithm().Loop(1).Wait(1), ALGORITHM_ERROR},
        {"endless loop count", Algorithm().Loop(uint64_t{1} << 50).Wait(1).EndLoop().End(),
         ALGORITHM_ERROR},
        {"nested loop counts", Algorithm().Loop(1 << 12).Loop(1 << 12).EndLoop().EndLoop().End(),
         ALGORITHM_ERROR},
        {"mask of 1025 bytes", Algorithm().Raw(wideMask), ALGORITHM_ERROR},
        {"sleep beyond the limit", Algorithm().Sleep(SspiEngine::MAX_SLEEP_MS + 1).End(),
         ALGORITHM_ERROR},
        {"sleep of 0", Algorithm().Sleep(0).End(), ALGORITHM_ERROR},
        {"clock of 0", Algorithm().Clock(0).End(), ALGORITHM_ERROR},
        {"bit count 0", transaction(0, {0x22}), ALGORITHM_ERROR},
        {"more bits than the wire limit", transaction(uint64_t{1} << 32, {0x22}), ALGORITHM_ERROR},
        {"inline data past the end", transaction(64, {0x22, 1, 2}), ALGORITHM_ERROR},
        {"number of ten groups",
         Algorithm().Raw({0x15, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}).End(),
         ALGORITHM_ERROR},
        {"data code outside a transaction", Algorithm().Raw({0x22}).End(), ALGORITHM_ERROR},
        {"end marker inside a transaction", transaction(8, {0x22, 0x00, 0x61}), ALGORITHM_ERROR},
        {"unknown code", Algorithm().Raw({0x99}).End(), ALGORITHM_ERROR},
        {"no end marker", Algorithm().Wait(1), ALGORITHM_ERROR},
        {"data set without data file", transaction(8, {0x27, 0x1F}).End(), DATA_ERROR},
        {"data reset without data file", Algorithm().ResetData().End(), DATA_ERROR},
    };
    for (auto& c : cases) EXPECT_EQ(Run(c.algorithm), c.result) << c.what;
    // The refused sleep must not have reached the port either. The number has to equal
    // MAX_SLEEP_MS + 1, or the check looks for an event that cannot occur.
    EXPECT_EQ(std::count(port.events.begin(), port.events.end(), "sleep 600001"), 0);
}

TEST_F(TxEngine, HostileDataFilesEndInBounds) {
    Bytes seventeen{0xAA};
    sspiwriter::PutNumber(seventeen, 17);
    Bytes runPastFrame{1, 1, 0xFF, 20};  // a run of 20 in a frame of 16
    Bytes badFrame{1, 3, 0, 0};          // frame header 3
    Bytes stored{0, 1, 2, 3};            // only 3 bytes for a transfer of 16
    Algorithm a;
    a.StartTransaction().TransmitSet(128).EndTransaction().End();
    // A bad frame size is refused when the file is opened, with DATA_FILE_INVALID. The files below
    // open and fail with DATA_ERROR only when the transfer of 16 bytes reads them.
    EXPECT_EQ(Run(a, seventeen), DATA_FILE_INVALID);
    EXPECT_EQ(Run(a, runPastFrame), DATA_ERROR);
    EXPECT_EQ(Run(a, badFrame), DATA_ERROR);
    EXPECT_EQ(Run(a, stored), DATA_ERROR);
    // The table itself is well formed, but the transfer asks for set 0x27 and finds only 0x05.
    const Bytes unknownSet = sspiwriter::TableDataFile({{0x05, Bytes(16, 0)}});
    EXPECT_EQ(Run(a, unknownSet), DATA_ERROR);
    Bytes farOffset = sspiwriter::TableDataFile({{0x27, Bytes(16, 0)}});
    farOffset[7] = 0x7F;  // the offset's most significant byte: far behind the end
    EXPECT_EQ(Run(a, farOffset), DATA_ERROR);
}

}  // namespace

namespace {

// Listing the directory opens a descriptor of its own, which each call counts as well, so the
// value serves only for comparison with another call. It needs Linux's /proc.
size_t OpenFiles() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// A transport failure leaves the run at once, with both files closed.
TEST_F(TxEngine, TransportFailureClosesTheFiles) {
    struct FailingPort : ScriptedPort {
        // Only Transmit fails, so the exception comes inside an open transaction, after the
        // select.
        void Transmit(std::span<const uint8_t>) override { throw std::runtime_error("wire"); }
    } failing;
    // 16 bytes satisfy the 128-bit transfer, so the data file is in use when the port throws.
    const Bytes data = sspiwriter::TableDataFile({{0x27, Bytes(16, 1)}});
    const std::string sea = files.Write(
        "a.sea", Algorithm().StartTransaction().TransmitSet(128).EndTransaction().End().File());
    const std::string sed = files.Write("d.sed", data);
    // Counted after both files are written, so that only the run itself lies between the two
    // counts.
    const size_t before = OpenFiles();
    EXPECT_THROW(engine->Run(sea.c_str(), sed.c_str(), failing, processed, total),
                 std::runtime_error);
    EXPECT_EQ(OpenFiles(), before);
}

}  // namespace
