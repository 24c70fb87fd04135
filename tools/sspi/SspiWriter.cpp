/*
 * Builds the two byte streams of a programming job. Algorithm appends operation codes and operands
 * to one buffer in call order and returns itself so that calls chain; File puts a summed header in
 * front of that buffer. Data sets are compressed one transfer at a time if asked, and written
 * alone or behind a table of offsets. ProgrammingFiles joins both sides, so the transfers in its
 * algorithm must consume the sets in its table in step. Closing each loop, repeat and transaction
 * is up to the caller.
 */
#include "tools/sspi/SspiWriter.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace sspiwriter {

namespace {

// First byte of a compressed frame: it tells which byte value, if any, is followed by a run count.
constexpr uint8_t STORED_FRAME = 0;
constexpr uint8_t FF_RUNS = 1;
constexpr uint8_t ZERO_RUNS = 2;
constexpr uint8_t TRANSMIT = 0x12;
constexpr uint8_t RECEIVE = 0x13;
constexpr uint8_t MASK = 0x21;
constexpr uint8_t INLINE_DATA = 0x22;
constexpr uint8_t BUSY_BIT = 0x80;

void Append(Bytes& out, const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// An empty text writes nothing at all, not even the two markers.
void AppendComment(Bytes& out, const std::string& text) {
    if (text.empty()) return;
    out.push_back(0xA0);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0xA1);
}

// With value FF, the bytes FF FF FF 12 FF become the header, then FF 03 12 FF 01. Even a lone run
// byte gets a count, so the result can be longer than the frame.
Bytes Runs(const Bytes& frame, uint8_t header, uint8_t value) {
    Bytes out{header};
    for (size_t i = 0; i < frame.size();) {
        if (frame[i] != value) {
            out.push_back(frame[i++]);
            continue;
        }
        size_t run = 0;
        while (i < frame.size() && frame[i] == value) ++i, ++run;
        out.push_back(value);
        PutNumber(out, run);
    }
    return out;
}

// The table's sets each lie between two leading and four trailing bytes.
Bytes Stored(const DataSet& set) {
    // Every transfer is compressed on its own and starts with its own header byte; the last may be
    // shorter. frameBytes must not be 0 here, or the loop would not advance.
    if (!set.compressed) return set.data;
    Bytes out;
    for (size_t i = 0; i < set.data.size(); i += set.frameBytes) {
        const size_t end = std::min(set.data.size(), i + set.frameBytes);
        Append(out, CompressFrame(Bytes(set.data.begin() + i, set.data.begin() + end)));
    }
    return out;
}

// Compares only bit 7 of the one-byte answer with 0; the mask leaves out the other seven bits.
void BusyWait(Algorithm& a, uint64_t tries) {
    a.Repeat(tries).Query({0xF0, 0, 0, 0}, {0x00}, {BUSY_BIT}).EndRepeat();
}

}  // namespace

// The value is shifted before the test, so bit 7 is set only when more groups follow: 300 becomes
// AC 02. The do loop makes 0 one byte, 00.
void PutNumber(Bytes& out, uint64_t value) {
    do {
        const uint8_t group = value & 0x7F;
        value >>= 7;
        out.push_back(value != 0 ? (group | 0x80) : group);
    } while (value != 0);
}

// The optional keeps a missing operand apart from a zero one: Loop(0) writes 41 00, EndLoop just
// 42.
Algorithm& Algorithm::Code(uint8_t code, std::optional<uint64_t> number) {
    ops.push_back(code);
    if (number) PutNumber(ops, *number);
    return *this;
}

Algorithm& Algorithm::Comment(const std::string& text) {
    AppendComment(ops, text);
    return *this;
}

Algorithm& Algorithm::StartTransaction() {
    return Code(0x10);
}
Algorithm& Algorithm::EndTransaction() {
    return Code(0x1F);
}
Algorithm& Algorithm::Clock(uint64_t count) {
    return Code(0x14, count);
}
Algorithm& Algorithm::Wait(uint64_t count) {
    return Code(0x15, count);
}
Algorithm& Algorithm::Sleep(uint64_t milliseconds) {
    return Code(0x40, milliseconds);
}
Algorithm& Algorithm::ResetData() {
    return Code(0x26);
}
Algorithm& Algorithm::Loop(uint64_t count) {
    return Code(0x41, count);
}
Algorithm& Algorithm::EndLoop() {
    return Code(0x42);
}
Algorithm& Algorithm::Repeat(uint64_t count) {
    return Code(0x43, count);
}
Algorithm& Algorithm::EndRepeat() {
    return Code(0x44);
}
Algorithm& Algorithm::End() {
    return Code(0x61);
}

Algorithm& Algorithm::Raw(const Bytes& bytes) {
    Append(ops, bytes);
    return *this;
}

// The length is written in bits ahead of the data: four bytes give a count of 32.
Algorithm& Algorithm::Transmit(const Bytes& bytes, uint64_t bits) {
    Code(TRANSMIT, bits != 0 ? bits : bytes.size() * 8).Code(INLINE_DATA);
    return Raw(bytes);
}

// Puts no data in the algorithm, just the count and the code of the set that supplies the bytes.
Algorithm& Algorithm::TransmitSet(uint64_t bits, uint8_t code) {
    return Code(TRANSMIT, bits).Code(code);
}

// The order is fixed: bit count, mask if there is one, then the expected bytes.
Algorithm& Algorithm::Receive(const Bytes& expected, const Bytes& mask, uint64_t bits) {
    Code(RECEIVE, bits != 0 ? bits : expected.size() * 8);
    if (!mask.empty()) Code(MASK).Raw(mask);
    return Code(INLINE_DATA).Raw(expected);
}

Algorithm& Algorithm::ReceiveSet(uint64_t bits, uint8_t code, const Bytes& mask) {
    Code(RECEIVE, bits);
    if (!mask.empty()) Code(MASK).Raw(mask);
    return Code(code);
}

Algorithm& Algorithm::Command(const Bytes& bytes) {
    return StartTransaction().Transmit(bytes).EndTransaction();
}

// Both transfers share one transaction; going through Command would end it before the answer is
// read.
Algorithm& Algorithm::Query(const Bytes& command, const Bytes& expected, const Bytes& mask) {
    return StartTransaction().Transmit(command).Receive(expected, mask).EndTransaction();
}

Bytes Algorithm::File(const Header& header) const {
    Bytes out;
    AppendComment(out, header.comment);
    Append(out, {0xA2, 0x53, 0x53, 0x50, 0x49});  // algorithm identifier
    out.push_back(0xA3);
    Append(out, {header.version.begin(), header.version.end()});
    Append(out, {0xA4, 0x10, 0xA5, header.nesting, 0xA6, 0x10, 0xA7, header.channel, 0xA9, 0x00});
    uint16_t sum = 0;
    // Covers everything written so far, the comment included, and so must run before the sum field
    // is appended. It wraps at 65536 and is stored high byte first. A sum given in the header is
    // written unchanged in its place.
    for (uint8_t byte : out) sum = static_cast<uint16_t>(sum + byte);
    const std::array<uint8_t, 2> sumBytes = header.sum.value_or(
        std::array<uint8_t, 2>{static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum & 0xFF)});
    Append(out, {0xA8, sumBytes[0], sumBytes[1], 0x60});
    Append(out, ops);
    return out;
}

// Sixteen bytes of FF shrink to 01 FF 10. A run form must be strictly shorter to replace the
// stored form, so the result never exceeds the frame by more than its header byte.
Bytes CompressFrame(const Bytes& frame) {
    // The stored form: a header byte, then the frame as it is. Sized once, then copied into.
    Bytes best(frame.size() + 1);
    best[0] = STORED_FRAME;
    std::copy(frame.begin(), frame.end(), best.begin() + 1);
    for (const Bytes& candidate : {Runs(frame, FF_RUNS, 0xFF), Runs(frame, ZERO_RUNS, 0x00)}) {
        if (candidate.size() < best.size()) best = candidate;
    }
    return best;
}

// The set's id is not written; a lone set has just the compression flag before its bytes.
Bytes SingleDataFile(const DataSet& set, const std::string& comment) {
    Bytes out;
    AppendComment(out, comment);
    out.push_back(set.compressed ? 1 : 0);
    Append(out, Stored(set));
    return out;
}

Bytes TableDataFile(const std::vector<DataSet>& sets, const std::string& comment) {
    Bytes out;
    AppendComment(out, comment);
    out.push_back(0xAA);
    PutNumber(out, sets.size());
    // Collected apart, because all table entries come before the first set's bytes.
    Bytes body;
    for (const DataSet& set : sets) {
        const Bytes stored = Stored(set);
        // Counted from the start of the body and pointing at the set's two leading bytes. A first
        // set of 4 stored bytes takes 2 + 4 + 4, so the second starts at 10.
        const uint32_t offset = static_cast<uint32_t>(body.size());
        Append(out, {0xAB, set.id, 0x00});
        // The size after compression, without the six framing bytes. The offset below has a fixed
        // four bytes, high byte first, unlike the numbers of PutNumber.
        PutNumber(out, stored.size());
        out.push_back(set.compressed ? 1 : 0);
        Append(out, {static_cast<uint8_t>(offset >> 24), static_cast<uint8_t>(offset >> 16),
                     static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)});
        Append(body, {0x5A, 0xA5});
        Append(body, stored);
        Append(body, {0, 0, 0, 0});
    }
    Append(out, body);
    return out;
}

Files ProgrammingFiles(const Job& job) {
    constexpr size_t PAGE = 16;
    // Each loop pass moves exactly one page, so a partial page would leave the last pass short of
    // data.
    if (job.image.empty() || job.image.size() % PAGE != 0) {
        throw std::invalid_argument("sspiwriter: the image must be whole 16-byte pages");
    }
    const uint64_t pages = job.image.size() / PAGE;
    const uint32_t id = job.idCode;
    const Bytes idBytes{static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                        static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    Algorithm a;
    a.Comment("check the device ID").StartTransaction().Transmit({0xE0, 0, 0, 0});
    // The expected ID comes from set 0x04 of the table below; the page transfers use the default
    // code and set 0x27.
    a.ReceiveSet(32, 0x25, {0xFF, 0xFF, 0xFF, 0xFF}).EndTransaction();
    a.Comment("enable configuration").Command({0xC6, 0, 0, 0});
    // Only bit 1 of the third status byte counts here; the query after the done command looks at
    // bit 0 of the same byte.
    a.Query({0x3C, 0, 0, 0}, {0, 0, 0x02, 0}, {0, 0, 0x02, 0});
    a.Comment("erase the flash").Command({0x0E, 0x04, 0, 0});
    BusyWait(a, job.busyTries);
    a.Comment("program").Command({0x46, 0, 0, 0}).Loop(pages);
    a.StartTransaction().Transmit({0x70, 0, 0, 1}).TransmitSet(PAGE * 8).EndTransaction();
    BusyWait(a, job.busyTries);
    a.EndLoop();
    // Programming has consumed the set to its end, so without the rewind the verify loop would not
    // start at the first page.
    a.Comment("verify").ResetData().Command({0x46, 0, 0, 0}).Loop(pages);
    a.StartTransaction().Transmit({0x73, 0, 0, 1}).ReceiveSet(PAGE * 8).EndTransaction();
    a.EndLoop();
    a.Comment("done").Command({0x5E, 0, 0, 0});
    BusyWait(a, job.busyTries);
    a.Query({0x3C, 0, 0, 0}, {0, 0, 0x01, 0}, {0, 0, 0x01, 0});
    a.Command({0x26, 0, 0}).Command({0x79, 0, 0}).End();
    // The frame size equals the page transfer, so each compressed frame serves one loop pass.
    const Bytes data =
        TableDataFile({{0x04, idBytes}, {0x27, job.image, job.compressed, PAGE}}, "TX FPGA image");
    return {a.File(job.header), data};
}

// Pages cycle through four kinds: all FF, six random bytes then zeros, all random, and FF with a
// random byte at every fifth position. Four pages thus cover every kind.
Bytes TestImage(size_t pages, uint32_t seed) {
    constexpr size_t PAGE = 16;
    Bytes image(pages * PAGE);
    uint32_t state = seed;
    for (size_t page = 0; page < pages; ++page) {
        const uint8_t kind = page % 4;
        for (size_t i = 0; i < PAGE; ++i) {
            // Advances for every byte, even where the result is unused, so a byte depends only on
            // the seed and its position. Unsigned overflow wraps by definition.
            state = state * 1664525u + 1013904223u;
            const uint8_t random = static_cast<uint8_t>(state >> 24);
            uint8_t& byte = image[page * PAGE + i];
            if (kind == 0) byte = 0xFF;
            if (kind == 1) byte = i < 6 ? random : 0x00;
            if (kind == 2) byte = random;
            if (kind == 3) byte = i % 5 == 0 ? random : 0xFF;
        }
    }
    return image;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state in which write does nothing, so one check
    // covers both.
    if (!file) throw std::runtime_error("sspiwriter: cannot write " + path);
}

}  // namespace sspiwriter
