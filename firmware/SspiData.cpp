#include "firmware/SspiData.h"

#include <algorithm>

namespace kaldo::sspi {

namespace {

constexpr int COMMENT = 0xA0;
constexpr int COMMENT_END = 0xA1;
constexpr int SET_STORED = 0x00;
constexpr int SET_COMPRESSED = 0x01;
constexpr int TABLE = 0xAA;
constexpr int TABLE_ENTRY = 0xAB;
constexpr uint64_t LEADING_BYTES = 2;
constexpr uint64_t TRAILING_BYTES = 4;
// Header bytes of a compressed frame.
constexpr int FRAME_STORED = 0;
constexpr int FRAME_RUNS_OF_FF = 1;
constexpr int FRAME_RUNS_OF_00 = 2;

}  // namespace

bool SspiData::Open(const char* name, std::atomic<uint64_t>& processed,
                    std::atomic<uint64_t>& total) {
    Close();
    if (!file.Open(name, processed)) return false;
    total += file.Size();  // before its header is read, which counts as processed
    if (ReadHeader()) return true;
    Close();
    return false;
}

void SspiData::Close() {
    file.Close();
    setCount = 0;
    single = false;
    places = {};
    current = -1;
    remaining = 0;
    frameLeft = 0;
    runLeft = 0;
}

bool SspiData::ReadHeader() {
    int byte = file.Get();
    while (byte == COMMENT) {
        do {
            byte = file.Get();
        } while (byte >= 0 && byte != COMMENT_END);
        if (byte < 0) return false;
        byte = file.Get();
    }
    if (byte == TABLE) return ReadTable();
    if (byte != SET_STORED && byte != SET_COMPRESSED) return false;
    single = true;
    setCount = 1;
    sets[0] = {0, file.Position(), file.Size() - file.Position(), byte == SET_COMPRESSED, false};
    return true;
}

// 0xAA, the number of sets, then per set: 0xAB, identifier, a byte not used, length, compression
// byte, and the offset (4 bytes, most significant first) from the first byte after the table.
bool SspiData::ReadTable() {
    auto next = [this] { return file.Get(); };
    const int64_t count = ReadNumber(next);
    if (count < 0 || count > static_cast<int64_t>(MAX_SETS)) return false;
    setCount = static_cast<size_t>(count);
    std::array<uint64_t, MAX_SETS> offsets{};
    for (size_t i = 0; i < setCount; ++i) {
        const int marker = file.Get();
        const int id = file.Get();
        const int unused = file.Get();
        const int64_t length = ReadNumber(next);
        const int compression = file.Get();
        if (marker != TABLE_ENTRY || id < 0 || unused < 0 || length < 0 || compression < 0) {
            return false;
        }
        for (int b = 0; b < 4; ++b) {
            const int byte = file.Get();
            if (byte < 0) return false;
            offsets[i] = offsets[i] << 8 | static_cast<uint64_t>(byte);
        }
        sets[i] = {static_cast<uint8_t>(id), 0, static_cast<uint64_t>(length), compression != 0,
                   true};
    }
    for (size_t i = 0; i < setCount; ++i) {
        sets[i].start = file.Position() + offsets[i] + LEADING_BYTES;
    }
    return true;
}

bool SspiData::Reset() {
    if (!file.Rewind()) return false;
    places = {};
    current = -1;
    remaining = 0;
    frameLeft = 0;
    runLeft = 0;
    return true;
}

int SspiData::Find(uint8_t id) const {
    if (single) return 0;
    for (size_t i = 0; i < setCount; ++i) {
        if (sets[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

// The current set's read position goes into the slot used least recently.
void SspiData::Remember() {
    if (current < 0) return;
    Place* slot = &places[0];
    for (Place& place : places) {
        if (place.set == current || place.set < 0) {
            slot = &place;
            break;
        }
        if (place.age < slot->age) slot = &place;
    }
    *slot = {current, file.Position(), remaining, ++uses};
}

bool SspiData::SeekTo(uint64_t position) {
    if (position < file.Position() && !file.Rewind()) return false;
    return file.Skip(position - file.Position());
}

bool SspiData::Select(int set) {
    if (set == current) return true;
    Remember();
    current = -1;
    const DataSet& data = sets[static_cast<size_t>(set)];
    for (Place& place : places) {
        if (place.set != set) continue;
        place.set = -1;
        if (!SeekTo(place.position)) return false;
        remaining = place.remaining;
        current = set;
        return true;
    }
    const uint64_t leading = data.framed ? LEADING_BYTES : 0;
    if (!SeekTo(data.start - leading) || !file.Skip(leading)) return false;
    remaining = data.length;
    current = set;
    return true;
}

// A byte of the current set as stored in the file; the trailing bytes of a table's set are
// skipped after its last byte.
int SspiData::RawByte() {
    if (current < 0 || remaining == 0) return -1;
    const int byte = file.Get();
    if (byte < 0) return -1;
    if (--remaining == 0 && sets[static_cast<size_t>(current)].framed) {
        file.Skip(std::min(TRAILING_BYTES, file.Size() - file.Position()));
    }
    return byte;
}

int64_t SspiData::RawNumber() {
    return ReadNumber([this] { return RawByte(); });
}

bool SspiData::Begin(uint8_t id, uint64_t bytes) {
    const int set = Find(id);
    if (set < 0 || !Select(set)) return false;
    frameLeft = bytes;
    runLeft = 0;
    frame = Frame::STORED;
    if (!sets[static_cast<size_t>(set)].compressed) return true;
    switch (RawByte()) {
        case FRAME_STORED:
            return true;
        case FRAME_RUNS_OF_FF:
            frame = Frame::RUNS;
            runValue = 0xFF;
            return true;
        case FRAME_RUNS_OF_00:
            frame = Frame::RUNS;
            runValue = 0x00;
            return true;
        default:
            return false;
    }
}

// In a run frame a byte equal to the run value is followed by a count and stands for that many
// copies of it; a run may not reach past the frame.
int SspiData::NextByte() {
    if (frameLeft == 0) return -1;
    if (runLeft > 0) {
        --runLeft;
        --frameLeft;
        return runValue;
    }
    for (;;) {
        const int byte = RawByte();
        if (byte < 0) return -1;
        if (frame == Frame::STORED || byte != runValue) {
            --frameLeft;
            return byte;
        }
        const int64_t count = RawNumber();
        if (count < 0 || static_cast<uint64_t>(count) > frameLeft) return -1;
        if (count == 0) continue;
        runLeft = static_cast<uint64_t>(count) - 1;
        --frameLeft;
        return runValue;
    }
}

bool SspiData::Read(std::span<uint8_t> out) {
    for (uint8_t& byte : out) {
        const int next = NextByte();
        if (next < 0) return false;
        byte = static_cast<uint8_t>(next);
    }
    return true;
}

}  // namespace kaldo::sspi
