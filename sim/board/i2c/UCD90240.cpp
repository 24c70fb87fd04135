/*
 * Models a power sequencer that takes commands over the bus and keeps per-rail and device-wide
 * state. A write transfer only gathers a command and its data; Finish runs it at the STOP or at
 * the next START. A read START calls Answer, and Read then hands out the answer buffer byte by
 * byte. The set-up methods change the same state from outside, calling Latch after new readings or
 * rail faults. Public methods of the device take the mutex, while Finish, Accepts, Execute and
 * BlockData expect it to be held already.
 */
#include "sim/board/i2c/UCD90240.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "sim/board/FaultRecord.h"

namespace sim {

using namespace kaldo::ucd;

namespace {

constexpr uint8_t VOUT_MODE_MINUS_12 = 0x14;  // linear, exponent -12: up to 16 V in 244 uV steps
constexpr uint8_t VOUT_MODE_MINUS_11 = 0x15;  // linear, exponent -11: for the 12 V input rail
constexpr float CURRENT_LIMIT_FACTOR = 2.0f;  // over-current fault at twice the usual load

// The board's rails as the sequencer powers them up: nominal voltage, usual load.
struct RailDefault {
    float volts;
    float amps;
};
constexpr RailDefault RAIL_DEFAULTS[RAILS] = {
    {12.0f, 3.2f}, {5.0f, 1.1f},  {3.3f, 2.4f},  {2.5f, 0.6f}, {1.8f, 1.5f}, {1.2f, 3.8f},
    {0.9f, 9.5f},  {0.95f, 2.1f}, {1.03f, 1.2f}, {1.8f, 0.8f}, {2.5f, 0.4f}, {0.6f, 0.3f},
    {1.2f, 0.7f},  {1.8f, 0.5f},  {1.8f, 0.5f},  {3.3f, 0.9f}, {5.0f, 0.6f}, {3.3f, 0.3f},
    {1.1f, 0.4f},  {1.5f, 0.2f},  {2.5f, 0.3f},  {3.3f, 0.5f}, {5.0f, 0.8f}, {1.8f, 0.2f},
};
// What each rail feeds on the board.
constexpr const char* RAIL_NAMES[RAILS] = {
    "12V input",     "5V0 main",      "3V3 main",    "2V5 main",    "1V8 main",      "1V2 DDR4",
    "0V9 FPGA core", "0V95 FPGA I/O", "1V03 XCVR",   "1V8 XCVR",    "2V5 FPGA aux",  "0V6 DDR4 VTT",
    "1V2 AFE",       "1V8 AFE 0",     "1V8 AFE 1",   "3V3 AFE",     "5V0 AFE",       "3V3 clock",
    "1V1 AFE core",  "1V5 TX logic",  "2V5 TX FPGA", "3V3 TX FPGA", "5V0 TX pulser", "1V8 flash",
};

// The commands the device takes.
constexpr uint8_t COMMANDS[] = {PAGE,        CLEAR_FAULTS, VOUT_MODE,          STATUS_BYTE,
                                STATUS_WORD, STATUS_VOUT,  STATUS_IOUT,        STATUS_CML,
                                READ_VOUT,   READ_IOUT,    READ_TEMPERATURE_1, READ_TEMPERATURE_2,
                                BLOCK_B5,    BLOCK_D7,     BLOCK_EA,           BLOCK_F3};

constexpr float BOARD_TEMPERATURE = 38.5f;
constexpr float DEVICE_TEMPERATURE = 45.25f;

// Device blocks start with fixed content of the device's own.
template <size_t N>
void Fill(std::array<uint8_t, N>& block, uint8_t first, uint8_t step) {
    // The cast keeps the low 8 bits, so long blocks wrap. First 0xB0 with step 3 gives 0xB0, 0xB3,
    // 0xB6 and so on.
    for (size_t i = 0; i < N; ++i) block[i] = static_cast<uint8_t>(first + step * i);
}

}  // namespace

UCD90240::UCD90240(FaultRecord& faults) : faults_(faults) {
    for (uint32_t page = 0; page < PAGES; ++page) {
        Rail& rail = rails_[page];
        // Both start equal, but SetRail later changes only volts, so nominal keeps the default.
        rail.nominal = rail.volts = RAIL_DEFAULTS[page].volts;
        rail.amps = RAIL_DEFAULTS[page].amps;
        // The 12 V input's usual 3.2 A gives a limit of 6.4 A.
        rail.currentLimit = RAIL_DEFAULTS[page].amps * CURRENT_LIMIT_FACTOR;
        // Of the default rails only the 12 V input is above 8 V and gets exponent -11; there 12 V
        // is a mantissa of 12 * 2048 = 24576.
        rail.voutMode = rail.nominal > 8.0f ? VOUT_MODE_MINUS_11 : VOUT_MODE_MINUS_12;
        // The page number is the first byte, so the rails' blocks differ: page 2 starts 0x02,
        // 0x13, 0x24.
        Fill(rail.blockF3, static_cast<uint8_t>(page), 0x11);
    }
    temperatures_[0] = BOARD_TEMPERATURE;
    temperatures_[1] = DEVICE_TEMPERATURE;
    Fill(blockB5_, 0xB0, 3);
    Fill(blockD7_, 0x70, 1);
    Fill(blockEA_, 0xE1, 5);
}

uint32_t UCD90240::Checked(uint32_t rail) {
    if (rail >= PAGES) throw std::out_of_range("sim: UCD90240 rails are 0..23");
    return rail;
}

// ---- the bus side ----

bool UCD90240::Start(bool read) {
    std::lock_guard lock(mutex_);
    // Must come before writing_ changes, since it still describes the previous transfer. A
    // repeated START thus runs the command just written before Answer is called for the read.
    Finish();
    writing_ = !read;
    if (read) Answer();
    return true;
}

bool UCD90240::Write(uint8_t byte) {
    std::lock_guard lock(mutex_);
    if (!commandSeen_) {
        if (!Accepts(byte)) {
            // commandSeen_ stays false, so the next byte is again checked as a command.
            statusCml_ |= CML_INVALID_COMMAND;
            return false;
        }
        command_ = byte;
        commandSeen_ = true;
        return true;
    }
    // A refused byte is not stored, but the command still runs at the end with the data taken so
    // far. PAGE with 30 leaves dataLength_ at 0, so the page does not change.
    if (!Accepts(byte)) {
        statusCml_ |= CML_INVALID_DATA;
        return false;
    }
    data_[dataLength_++] = byte;
    return true;
}

uint8_t UCD90240::Read() {
    std::lock_guard lock(mutex_);
    // Reading past the end of the answer gives 0xFF, the same as an undriven bus.
    return answerNext_ < answerLength_ ? answer_[answerNext_++] : 0xFF;
}

void UCD90240::Stop() {
    std::lock_guard lock(mutex_);
    Finish();
}

// The end of a transfer: a write runs its command.
void UCD90240::Finish() {
    // The flags are cleared below, so a second call does nothing and a command runs once. command_
    // itself is kept, which lets a command written alone serve the read that follows.
    if (writing_ && commandSeen_) Execute();
    writing_ = false;
    commandSeen_ = false;
    dataLength_ = 0;
}

// Whether the next byte of a write transfer is taken: a known command first, then the data
// that command takes.
bool UCD90240::Accepts(uint8_t byte) const {
    if (!commandSeen_) {
        return std::ranges::find(COMMANDS, byte) != std::end(COMMANDS);
    }
    switch (command_) {
        case PAGE:
            // One data byte, a page from 0 to 23.
            return dataLength_ == 0 && byte < PAGES;
        case BLOCK_B5:
            // The first data byte is a count and must equal the block's length. It is stored too,
            // so up to length + 1 bytes are taken, which is why the comparison is <= and not <.
            return dataLength_ <= BLOCK_B5_LENGTH && (dataLength_ > 0 || byte == BLOCK_B5_LENGTH);
        case BLOCK_EA:
            return dataLength_ <= BLOCK_EA_LENGTH && (dataLength_ > 0 || byte == BLOCK_EA_LENGTH);
        default:
            // The other commands take no data. BLOCK_D7 and BLOCK_F3 can therefore be changed only
            // through SetBlock, not from the bus.
            return false;
    }
}

void UCD90240::Execute() {
    switch (command_) {
        case PAGE:
            if (dataLength_ == 1) page_ = data_[0];
            break;
        case CLEAR_FAULTS:
            ClearFaults();
            break;
        case BLOCK_B5:
        case BLOCK_EA: {
            if (dataLength_ == 0) break;  // the command alone: for a read to follow
            // Neither of these blocks belongs to a rail, so the page passed is not used.
            const std::span<uint8_t> block = BlockData(command_, 0);
            // The extra 1 is the count byte, which the copy below skips. A short block leaves the
            // old content whole.
            if (dataLength_ != block.size() + 1) {
                statusCml_ |= CML_INVALID_DATA;  // a block cut short
                break;
            }
            std::copy(data_.begin() + 1, data_.begin() + dataLength_, block.begin());
            break;
        }
        default:
            break;
    }
}

// ---- set-up ----

std::span<uint8_t> UCD90240::BlockData(uint8_t command, uint32_t page) {
    // Returns a view into the device's own storage, not a copy, so it may be used only while the
    // mutex is held.
    switch (command) {
        case BLOCK_B5:
            return blockB5_;
        case BLOCK_D7:
            return blockD7_;
        case BLOCK_EA:
            return blockEA_;
        case BLOCK_F3:
            return rails_[Checked(page)].blockF3;
        default:
            throw std::invalid_argument("sim: not a UCD90240 device block");
    }
}

void UCD90240::SetRail(uint32_t rail, float volts, float amps) {
    std::lock_guard lock(mutex_);
    // Checked throws before anything is stored, and having passed here, the index can be used bare
    // on the next line. Latch comes last so that it sees the new voltage and current together.
    rails_[Checked(rail)].volts = volts;
    rails_[rail].amps = amps;
    Latch();
}

float UCD90240::RailVoltage(uint32_t rail) const {
    std::lock_guard lock(mutex_);
    return Volts(rails_[Checked(rail)]);
}

float UCD90240::RailCurrent(uint32_t rail) const {
    std::lock_guard lock(mutex_);
    return rails_[Checked(rail)].amps;
}

void UCD90240::SetTemperatures(float first, float second) {
    std::lock_guard lock(mutex_);
    // Both values are stored before the single Latch, so it never sees one new and one old
    // temperature.
    temperatures_[0] = first;
    temperatures_[1] = second;
    Latch();
}

void UCD90240::SetRailFault(uint32_t rail, bool fault) {
    std::lock_guard lock(mutex_);
    rails_[Checked(rail)].failed = fault;
    Latch();
}

std::vector<uint8_t> UCD90240::Block(uint8_t command, uint32_t page) const {
    std::lock_guard lock(mutex_);
    // BlockData is not const because it gives a writable view; the cast is only for the lookup,
    // and the bytes are copied out before the lock is released.
    const std::span<uint8_t> block = const_cast<UCD90240*>(this)->BlockData(command, page);
    return {block.begin(), block.end()};
}

void UCD90240::SetBlock(uint8_t command, uint32_t page, const std::vector<uint8_t>& data) {
    std::lock_guard lock(mutex_);
    const std::span<uint8_t> block = BlockData(command, page);
    // The length must match exactly; a wrong one throws before any byte is copied.
    if (data.size() != block.size()) throw std::invalid_argument("sim: wrong block length");
    std::copy(data.begin(), data.end(), block.begin());
}

uint32_t UCD90240::Page() const {
    std::lock_guard lock(mutex_);
    return page_;
}

std::vector<UcdRail> UcdRails() {
    // Built from the constant tables alone, so it needs no device or lock and gives nominal
    // voltages whatever SetRail has stored.
    std::vector<UcdRail> rails;
    for (uint32_t page = 0; page < RAILS; ++page)
        rails.push_back({RAIL_NAMES[page], RAIL_DEFAULTS[page].volts});
    return rails;
}

}  // namespace sim
