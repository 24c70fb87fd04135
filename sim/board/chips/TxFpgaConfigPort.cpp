/*
 * Collects a command frame byte by byte and carries it out when the select line is released.
 * Exchange answers data bytes while the frame is still running, from the state the earlier
 * commands left; Deselect then lets Execute change the flash, the page address and the mode bits,
 * and empties the frame. Busy is a deadline compared with the time the caller passes in. Public
 * methods take the mutex, and the private helpers rely on it being held.
 */
#include "sim/board/chips/TxFpgaConfigPort.h"

#include <algorithm>

#include "sim/board/BoardTiming.h"
#include "sim/board/FaultRecord.h"

namespace sim {

namespace {

constexpr uint8_t READ_ID = 0xE0;
constexpr uint8_t ENABLE = 0xC6;
constexpr uint8_t ERASE = 0x0E;
constexpr uint8_t ERASE_FLASH = 0x04;  // first operand byte: the configuration flash
constexpr uint8_t CHECK_BUSY = 0xF0;
constexpr uint8_t BUSY_BIT = 0x80;
constexpr uint8_t READ_STATUS = 0x3C;
constexpr uint8_t INIT_ADDRESS = 0x46;
constexpr uint8_t PROGRAM_PAGE = 0x70;
constexpr uint8_t READ_PAGE = 0x73;
constexpr uint8_t PROGRAM_DONE = 0x5E;
constexpr uint8_t DISABLE = 0x26;
constexpr uint8_t REFRESH = 0x79;
constexpr uint8_t ERASED = 0xFF;

// Index 0 is the top byte: 0x012B9043 goes out as 01, 2B, 90, 43, and then zeros.
uint8_t BigEndianByte(uint32_t word, size_t index) {
    return index < 4 ? static_cast<uint8_t>(word >> (24 - 8 * index)) : 0;
}

}  // namespace

TxFpgaConfigPort::TxFpgaConfigPort(FaultRecord& faults)
    : faults_(faults),
      flash_(PAGES * PAGE_BYTES, ERASED),
      erase_(BoardTiming{}.txFpgaErase),
      pageProgram_(BoardTiming{}.txFpgaPageProgram) {}

uint32_t TxFpgaConfigPort::Exchange(uint32_t word, TimePoint at) {
    std::lock_guard lock(mutex_);
    const uint64_t index = frameLength_++;
    // Bytes beyond the buffer are dropped but still counted, because a long page read needs the
    // full length to advance the address.
    if (index < frame_.size()) frame_[index] = static_cast<uint8_t>(word);
    return index < HEADER_BYTES ? 0 : Answer(index - HEADER_BYTES, at);
}

void TxFpgaConfigPort::Deselect(TimePoint at) {
    std::lock_guard lock(mutex_);
    // Execute needs the frame and its length, so both are cleared only afterwards. Clearing also
    // makes operands missing from a short frame read as 0.
    if (frameLength_ > 0) Execute(at);
    frameLength_ = 0;
    frame_ = {};
}

// The byte shifted out as data byte `index` of the current command.
uint8_t TxFpgaConfigPort::Answer(size_t index, TimePoint at) {
    switch (frame_[0]) {
        case READ_ID:
            return BigEndianByte(ID_CODE, index);
        case READ_STATUS:
            return BigEndianByte(Status(at), index);
        case CHECK_BUSY:
            return Busy(at) ? BUSY_BIT : 0;
        case READ_PAGE:
            // The page address stands still during the frame, so the index runs on into later
            // pages: page 2 with index 20 is byte 52, the fifth byte of page 3.
            return enabled_ && !Busy(at) ? ReadByte(address_ * PAGE_BYTES + index) : 0;
        default:
            return 0;
    }
}

// Not const, because asking while the fault is set also records that it fired.
bool TxFpgaConfigPort::Busy(TimePoint at) {
    if (stuckBusy_) {
        faults_.Fire(BoardFault::TxFpgaStuckBusy);
        return true;
    }
    return at < busyUntil_;
}

uint32_t TxFpgaConfigPort::Status(TimePoint at) {
    return (done_ ? STATUS_DONE : 0) | (enabled_ ? STATUS_ENABLED : 0) |
           (Busy(at) ? STATUS_BUSY : 0);
}

uint8_t TxFpgaConfigPort::ReadByte(uint64_t byte) {
    if (byte >= flash_.size()) return ERASED;
    uint8_t value = flash_[byte];
    // Only the answer is altered; the stored byte stays intact and Flash() shows it unchanged.
    if (badPage_ >= 0 && byte == static_cast<uint64_t>(badPage_) * PAGE_BYTES) {
        faults_.Fire(BoardFault::TxFpgaBadPage);
        value ^= 0x01;
    }
    return value;
}

void TxFpgaConfigPort::ProgramPage() {
    // The address can stand past the last page after programming or reading to the end; such a
    // page is dropped.
    if (address_ >= PAGES) return;
    for (size_t i = 0; i < PAGE_BYTES; ++i) {
        // The AND can only clear bits: 0x3C programmed over 0xF0 leaves 0x30.
        flash_[address_ * PAGE_BYTES + i] &= frame_[HEADER_BYTES + i];
    }
    ++address_;
}

// A command takes effect when its frame ends. While the flash is busy only reads are answered.
void TxFpgaConfigPort::Execute(TimePoint at) {
    const uint8_t op = frame_[0];
    commands_.Append(uint32_t{op} << 24 | uint32_t{frame_[1]} << 16 | uint32_t{frame_[2]} << 8 |
                     frame_[3]);
    // The command is already logged here, so Commands() also lists those ignored for being busy.
    if (Busy(at)) return;
    switch (op) {
        case ENABLE:
            enabled_ = true;
            break;
        case ERASE:
            if (!enabled_ || frameLength_ < HEADER_BYTES || !(frame_[1] & ERASE_FLASH)) break;
            std::fill(flash_.begin(), flash_.end(), ERASED);
            done_ = false;
            busyUntil_ = at + erase_;
            break;
        case INIT_ADDRESS:
            if (enabled_) address_ = 0;
            break;
        case PROGRAM_PAGE:
            // A page needs the whole 20-byte frame; a shorter one programs nothing and leaves the
            // address alone.
            if (!enabled_ || frameLength_ < frame_.size()) break;
            ProgramPage();
            busyUntil_ = at + pageProgram_;
            break;
        case READ_PAGE:
            if (enabled_ && frameLength_ > HEADER_BYTES) {
                // Only whole pages advance the address: 40 data bytes move it by 2, and 15 do not
                // move it.
                address_ += (frameLength_ - HEADER_BYTES) / PAGE_BYTES;
            }
            break;
        case PROGRAM_DONE:
            if (!enabled_) break;
            done_ = true;
            busyUntil_ = at + pageProgram_;
            break;
        case DISABLE:
            enabled_ = false;
            break;
        case REFRESH:
            // Configuration mode ends even when the done bit is clear and no load is counted.
            enabled_ = false;
            if (done_) ++loads_;
            break;
        default:
            break;
    }
}

void TxFpgaConfigPort::SetTimes(Duration erase, Duration pageProgram) {
    std::lock_guard lock(mutex_);
    erase_ = erase;
    pageProgram_ = pageProgram;
}

std::vector<uint8_t> TxFpgaConfigPort::Flash() const {
    std::lock_guard lock(mutex_);
    return flash_;
}

bool TxFpgaConfigPort::Done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

uint32_t TxFpgaConfigPort::Loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

std::vector<uint32_t> TxFpgaConfigPort::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_.Words();
}

void TxFpgaConfigPort::SetStuckBusy(bool stuck) {
    std::lock_guard lock(mutex_);
    stuckBusy_ = stuck;
}

void TxFpgaConfigPort::SetBadPage(int64_t page) {
    std::lock_guard lock(mutex_);
    badPage_ = page;
}

}  // namespace sim
