// Loops of the slave SPI programming engine: 0x41 runs its body while it succeeds, 0x43 until it
// succeeds, each at most its count of times. The outermost body is copied from the file into the
// body buffer; a nested body is the range of its parent's bytes up to the matching end code.

#include "firmware/SspiCodes.h"
#include "firmware/SspiEngine.h"
#include "firmware/SspiResult.h"

namespace kaldo::sspi {

int SspiEngine::Loop(int op) {
    const int64_t count = Number();
    if (count < 0) return ALGORITHM_ERROR;
    Frame frame;
    const int captured = Capture(static_cast<uint8_t>(op + 1), frame);
    if (captured != OK) return captured;
    for (int64_t i = 0; i < count; ++i) {
        if (++bodyRuns > MAX_BODY_RUNS) return ALGORITHM_ERROR;
        const int result = RunBody(frame);
        if (op == code::LOOP && result != OK) return result;
        if (op == code::REPEAT) {
            if (result == OK) return OK;
            // Only a device that has not answered as expected yet is asked again.
            if (result != VERIFY_MISMATCH && result != LOOP_NEVER_SUCCEEDED) return result;
        }
    }
    return op == code::LOOP ? OK : LOOP_NEVER_SUCCEEDED;
}

int SspiEngine::Capture(uint8_t terminator, Frame& frame) {
    if (depth == 0) {
        bodyLength = 0;
        const int result = Skim(terminator, true);
        frame = {0, bodyLength};
        return result;
    }
    const size_t start = frames[depth - 1].pos;
    const int result = Skim(terminator, false);
    frame = {start, frames[depth - 1].pos - 1};  // up to the end code
    return result;
}

// Reads up to the end code that matches the loop's, following each operation's operands so that
// data bytes are never taken for codes; copies what it reads into the body buffer if asked.
int SspiEngine::Skim(uint8_t terminator, bool copy) {
    std::array<uint8_t, MAX_NESTING> ends{};
    size_t level = 0;
    if (depth + 1 > MAX_NESTING) return ALGORITHM_ERROR;
    ends[level++] = terminator;
    uint64_t count = bits;  // bit count for the data bytes that follow 0x21 and 0x22
    for (;;) {
        const int op = Next();
        if (op < 0) return ALGORITHM_ERROR;
        if (op == code::LOOP_END || op == code::REPEAT_END) {
            if (op != ends[level - 1]) return ALGORITHM_ERROR;
            if (--level == 0) return OK;
        }
        if (!Keep(op, copy)) return ALGORITHM_ERROR;
        switch (op) {
            case code::LOOP_END:
            case code::REPEAT_END:
            case code::START_TRANSACTION:
            case code::END_TRANSACTION:
            case code::DATA_SET_4:
            case code::RESET_DATA:
            case code::DATA_SET_27:
            case code::ALGORITHM_END:
                break;
            case code::TRANSMIT:
            case code::RECEIVE: {
                const int64_t n = KeepNumber(copy);
                if (n < 0) return ALGORITHM_ERROR;
                count = static_cast<uint64_t>(n);
                break;
            }
            case code::CLOCK:
            case code::WAIT:
            case code::SLEEP:
                if (KeepNumber(copy) < 0) return ALGORITHM_ERROR;
                break;
            case code::LOOP:
            case code::REPEAT:
                if (KeepNumber(copy) < 0 || depth + level + 1 > MAX_NESTING) return ALGORITHM_ERROR;
                ends[level++] = static_cast<uint8_t>(op + 1);
                break;
            case code::MASK:
            case code::INLINE_DATA:
                if (!KeepBytes((count + 7) / 8, copy)) return ALGORITHM_ERROR;
                break;
            case code::COMMENT: {
                int byte = 0;
                do {
                    byte = Next();
                    if (!Keep(byte, copy)) return ALGORITHM_ERROR;
                } while (byte != code::COMMENT_END);
                break;
            }
            default:
                return ALGORITHM_ERROR;
        }
    }
}

bool SspiEngine::Keep(int byte, bool copy) {
    if (byte < 0) return false;
    if (!copy) return true;
    if (bodyLength == body.size()) return false;
    body[bodyLength++] = static_cast<uint8_t>(byte);
    return true;
}

int64_t SspiEngine::KeepNumber(bool copy) {
    return ReadNumber([this, copy] {
        const int byte = Next();
        return Keep(byte, copy) ? byte : -1;
    });
}

bool SspiEngine::KeepBytes(uint64_t count, bool copy) {
    for (uint64_t i = 0; i < count; ++i) {
        if (!Keep(Next(), copy)) return false;
    }
    return true;
}

// A transaction begun in the body and still open when the body ends closes with its result so
// far; one begun outside goes on.
int SspiEngine::RunBody(const Frame& frame) {
    frames[depth++] = frame;
    int result = OK;
    while (result == OK) {
        const int op = Next();
        if (op < 0) break;
        result = Step(op);
    }
    if (active && activeDepth == depth) {
        active = false;
        if (result == OK && mismatches > 0) result = VERIFY_MISMATCH;
    }
    --depth;
    return result;
}

}  // namespace kaldo::sspi
