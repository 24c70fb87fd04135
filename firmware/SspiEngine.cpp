#include "firmware/SspiEngine.h"

#include <algorithm>
#include <cstring>

#include "firmware/SspiCodes.h"
#include "firmware/SspiResult.h"

namespace kaldo::sspi {

namespace {

constexpr int END = 1;      // the step reached the end marker
constexpr int INLINE = -1;  // data source: the bytes that follow in the algorithm

bool CopyName(const char* name, std::array<char, SspiEngine::NAME_SIZE>& buffer) {
    const size_t length = strnlen(name, buffer.size());
    if (length == buffer.size()) return false;
    std::memcpy(buffer.data(), name, length + 1);
    return true;
}

}  // namespace

int SspiEngine::Run(const char* algorithmName, const char* dataName, SspiPort& wire,
                    std::atomic<uint64_t>& processed, std::atomic<uint64_t>& total) {
    Reset();
    port = &wire;
    // Both files are closed however the run ends, a transport exception included.
    struct Closer {
        SspiEngine& engine;
        ~Closer() {
            engine.algorithm.Close();
            engine.data.Close();
        }
    } closer{*this};
    int result = Open(algorithmName, dataName, processed, total);
    if (result == OK) result = CheckHeader(processed, total);
    if (result == OK) result = Execute();
    return result;
}

void SspiEngine::Reset() {
    algorithmFile = {};
    dataFile = {};
    channel = 0;
    bodyLength = 0;
    depth = 0;
    active = false;
    bits = 0;
    receivePending = false;
    mismatches = 0;
    maskBytes = 0;
    bodyRuns = 0;
    wireBytes = 0;
    sleptMs = 0;
}

int SspiEngine::Open(const char* algorithmName, const char* dataName,
                     std::atomic<uint64_t>& processed, std::atomic<uint64_t>& total) {
    if (algorithmName == nullptr || !CopyName(algorithmName, algorithmFile)) {
        return ALGORITHM_NOT_OPENED;
    }
    if (dataName != nullptr && !CopyName(dataName, dataFile)) return ALGORITHM_NOT_OPENED;
    if (!algorithm.Open(algorithmFile.data(), processed)) return ALGORITHM_NOT_OPENED;
    processed = 0;
    total = algorithm.Size();
    return OK;
}

// Every header byte but the sum marker and the two sum bytes goes into a 16-bit sum.
int SspiEngine::CheckHeader(std::atomic<uint64_t>& processed, std::atomic<uint64_t>& total) {
    uint16_t sum = 0;
    auto get = [&] {
        const int byte = algorithm.Get();
        if (byte >= 0) sum = static_cast<uint16_t>(sum + byte);
        return byte;
    };
    // A marker and `count` bytes after it, the last of them returned; -1 when any is missing.
    auto field = [&](int marker, int count) {
        if (get() != marker) return -1;
        int byte = 0;
        for (int i = 0; i < count && byte >= 0; ++i) byte = get();
        return byte;
    };
    int byte = get();
    while (byte == code::COMMENT) {
        do {
            byte = get();
        } while (byte >= 0 && byte != code::COMMENT_END);
        if (byte < 0) return MALFORMED_HEADER;
        byte = get();
    }
    if (byte != code::ALGORITHM_ID) return MALFORMED_HEADER;
    for (int i = 0; i < 4; ++i) {
        if (get() < 0) return MALFORMED_HEADER;
    }
    if (get() != code::VERSION) return MALFORMED_HEADER;
    bool tooNew = false;
    for (uint8_t limit : code::VERSION_LIMIT) {
        const int version = get();
        if (version < 0) return MALFORMED_HEADER;
        tooNew = tooNew || version > limit;
    }
    if (tooNew) return UNSUPPORTED_VERSION;
    if (field(code::BUFFER_NEED, 1) < 0) return MALFORMED_HEADER;
    const int nesting = field(code::NESTING_NEED, 1);
    if (nesting < 0 || nesting >= code::NESTING_LIMIT) return MALFORMED_HEADER;
    if (field(code::MASK_NEED, 1) < 0) return MALFORMED_HEADER;
    const int channelByte = field(code::CHANNEL, 1);
    if (channelByte < 0) return MALFORMED_HEADER;
    channel = static_cast<uint8_t>(channelByte);
    if (dataFile[0] != '\0') {
        if (!data.Open(dataFile.data(), processed, total)) return DATA_FILE_INVALID;
    }
    byte = get();
    if ((byte != code::HEADER_END && byte != code::COMMENT) || get() < 0) return MALFORMED_HEADER;
    if (algorithm.Get() != code::HEADER_SUM) return MALFORMED_HEADER;
    const int high = algorithm.Get();
    const int low = algorithm.Get();
    if (high < 0 || low < 0) return MALFORMED_HEADER;
    if ((high != code::SUM_ANY && high != sum >> 8) ||
        (low != code::SUM_ANY && low != (sum & 0xFF))) {
        return HEADER_SUM_MISMATCH;
    }
    return algorithm.Get() == code::ALGORITHM_START ? OK : MALFORMED_HEADER;
}

int SspiEngine::Execute() {
    for (;;) {
        const int op = Next();
        if (op < 0) return ALGORITHM_ERROR;  // the file ended without its end marker
        const int result = Step(op);
        if (result == END) return OK;
        if (result < 0) return result;
    }
}

// One operation. Inside a transaction only the transaction's own codes, clocks, sleeps, loops,
// data resets and comments may come; any other code there is an algorithm error.
int SspiEngine::Step(int op) {
    switch (op) {
        case code::START_TRANSACTION:
            if (active) return ALGORITHM_ERROR;
            port->StartTransaction();
            return OK;
        case code::END_TRANSACTION:
            port->EndTransaction();
            if (!active) return OK;
            active = false;
            return mismatches > 0 ? VERIFY_MISMATCH : OK;
        case code::TRANSMIT:
        case code::RECEIVE:
            return BitCount(op);
        case code::CLOCK:
            return Clock();
        case code::WAIT:
            return !active && Number() >= 0 ? OK : ALGORITHM_ERROR;
        case code::MASK:
            return Mask();
        case code::INLINE_DATA:
            return DataCode(INLINE);
        case code::DATA_SET_4:
            return DataCode(code::SET_4);
        case code::DATA_SET_27:
            return DataCode(code::SET_27);
        case code::RESET_DATA:
            return ResetData();
        case code::SLEEP:
            return Sleep();
        case code::LOOP:
            return Loop(op);
        case code::REPEAT:
            return active ? ALGORITHM_ERROR : Loop(op);
        case code::ALGORITHM_END:
            return depth == 0 && !active ? END : ALGORITHM_ERROR;
        case code::COMMENT:
            return SkipComment();
        default:
            return ALGORITHM_ERROR;
    }
}

// 0x12 and 0x13 start a transaction, or go on with the one under way, with a new bit count.
int SspiEngine::BitCount(int op) {
    const int64_t count = Number();
    if (count <= 0) return ALGORITHM_ERROR;
    if (!active) {
        active = true;
        activeDepth = depth;
        mismatches = 0;
        maskBytes = 0;
    }
    bits = static_cast<uint64_t>(count);
    receivePending = op == code::RECEIVE;
    return OK;
}

bool SspiEngine::Fill(int source, size_t count) {
    if (source != INLINE) return data.Read({expected.data(), count});
    for (size_t i = 0; i < count; ++i) {
        const int byte = Next();
        if (byte < 0) return false;
        expected[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

// Without a mask only the leading bits of a partial last byte count, as only they were clocked.
bool SspiEngine::Differs(size_t count, uint64_t offset, uint64_t bytes) const {
    for (size_t i = 0; i < count; ++i) {
        uint8_t care = maskBytes > 0 ? mask[offset + i] : 0xFF;
        if (maskBytes == 0 && offset + i == bytes - 1 && bits % 8 != 0) {
            care = static_cast<uint8_t>(0xFF << (8 - bits % 8));
        }
        if ((received[i] ^ expected[i]) & care) return true;
    }
    return false;
}

// A data code sends the transfer's bytes, or after 0x13 receives and compares them. A
// difference is counted and the transaction goes on; its end reports it.
int SspiEngine::DataCode(int source) {
    if (!active) return ALGORITHM_ERROR;
    const uint64_t bytes = (bits + 7) / 8;
    const bool compare = receivePending;
    receivePending = false;
    if (compare && maskBytes > 0 && maskBytes != bytes) return ALGORITHM_ERROR;
    if (source != INLINE && (!data.IsOpen() || !data.Begin(static_cast<uint8_t>(source), bytes))) {
        return DATA_ERROR;
    }
    if (bytes > MAX_WIRE_BYTES - wireBytes) return ALGORITHM_ERROR;
    wireBytes += bytes;
    bool differs = false;
    for (uint64_t done = 0; done < bytes;) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(CHUNK, bytes - done));
        if (!Fill(source, count)) return source == INLINE ? ALGORITHM_ERROR : DATA_ERROR;
        if (compare) {
            port->Receive({received.data(), count});
            differs = differs || Differs(count, done, bytes);
        } else {
            port->Transmit({expected.data(), count});
        }
        done += count;
    }
    if (differs) ++mismatches;
    return OK;
}

int SspiEngine::Mask() {
    if (!active) return ALGORITHM_ERROR;
    const uint64_t bytes = (bits + 7) / 8;
    if (bytes > MASK_SIZE) return ALGORITHM_ERROR;
    for (uint64_t i = 0; i < bytes; ++i) {
        const int byte = Next();
        if (byte < 0) return ALGORITHM_ERROR;
        mask[i] = static_cast<uint8_t>(byte);
    }
    maskBytes = static_cast<size_t>(bytes);
    return OK;
}

// One byte 0xFF to the port's second slave, whatever the count.
int SspiEngine::Clock() {
    if (Number() <= 0 || wireBytes >= MAX_WIRE_BYTES) return ALGORITHM_ERROR;
    ++wireBytes;
    port->Clock();
    return OK;
}

int SspiEngine::Sleep() {
    const int64_t ms = Number();
    if (ms <= 0 || static_cast<uint64_t>(ms) > MAX_SLEEP_MS - sleptMs) return ALGORITHM_ERROR;
    sleptMs += static_cast<uint64_t>(ms);
    port->Sleep(static_cast<uint64_t>(ms));
    return OK;
}

int SspiEngine::ResetData() {
    return data.IsOpen() && data.Reset() ? OK : DATA_ERROR;
}

int SspiEngine::SkipComment() {
    int byte = 0;
    do {
        byte = Next();
    } while (byte >= 0 && byte != code::COMMENT_END);
    return byte < 0 ? ALGORITHM_ERROR : OK;
}

// The next algorithm byte: from the loop body being run, else from the file; -1 at the end of
// either.
int SspiEngine::Next() {
    if (depth == 0) return algorithm.Get();
    Frame& frame = frames[depth - 1];
    if (frame.pos >= frame.end) return -1;
    return body[frame.pos++];
}

int64_t SspiEngine::Number() {
    return ReadNumber([this] { return Next(); });
}

}  // namespace kaldo::sspi
