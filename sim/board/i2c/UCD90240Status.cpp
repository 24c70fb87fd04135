// What the UCD90240 answers to each read command, and how its status bits follow the rails.
#include <algorithm>

#include "sim/board/FaultRecord.h"
#include "sim/board/i2c/PmbusFormat.h"
#include "sim/board/i2c/UCD90240.h"

namespace sim {

using namespace kaldo::ucd;

namespace {

constexpr float FAULTED_OUTPUT = 0.8f;     // a failed regulator's output, part of nominal
constexpr float WARNING_MARGIN = 0.05f;    // voltage warnings, part of nominal
constexpr float FAULT_MARGIN = 0.10f;      // voltage faults, part of nominal
constexpr float CURRENT_WARNING = 0.8f;    // part of the rail's current limit
constexpr float OVER_TEMPERATURE = 85.0f;  // warning, degrees Celsius

}  // namespace

// The answer to a read transfer: the latest command, for the page selected.
void UCD90240::Answer() {
    answerLength_ = answerNext_ = 0;
    Latch();
    const Rail& rail = rails_[page_];
    switch (command_) {
        case PAGE:
            return AnswerBytes({page_});
        case VOUT_MODE:
            return AnswerBytes({rail.voutMode});
        case STATUS_BYTE:
            return AnswerBytes({static_cast<uint8_t>(StatusWord(rail))});
        case STATUS_WORD:
            return AnswerWord(StatusWord(rail));
        case STATUS_VOUT:
            return AnswerBytes({rail.statusVout});
        case STATUS_IOUT:
            return AnswerBytes({rail.statusIout});
        case STATUS_CML:
            return AnswerBytes({statusCml_});
        case READ_VOUT:
            return AnswerWord(pmbus::VoutMantissa(Volts(rail), rail.voutMode));
        case READ_IOUT:
            return AnswerWord(pmbus::Linear11(rail.amps));
        case READ_TEMPERATURE_1:
            return AnswerWord(pmbus::Linear11(temperatures_[0]));
        case READ_TEMPERATURE_2:
            return AnswerWord(pmbus::Linear11(temperatures_[1]));
        case BLOCK_B5:
        case BLOCK_D7:
        case BLOCK_EA:
        case BLOCK_F3:
            return AnswerBlock(BlockData(command_, page_));
        default:
            statusCml_ |= CML_INVALID_COMMAND;  // CLEAR_FAULTS has nothing to read
    }
}

void UCD90240::AnswerBytes(std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), answer_.begin());
    answerLength_ = bytes.size();
    const Rail& rail = rails_[page_];
    const bool showsRail = command_ == READ_VOUT || command_ == STATUS_VOUT ||
                           command_ == STATUS_BYTE || command_ == STATUS_WORD;
    if (rail.failed && showsRail) faults_.Fire(BoardFault::UcdRailFault);
}

// Words go low byte first.
void UCD90240::AnswerWord(uint16_t word) {
    AnswerBytes({static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)});
}

// A block read: the byte count, then the data.
void UCD90240::AnswerBlock(std::span<const uint8_t> data) {
    answer_[0] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), answer_.begin() + 1);
    answerLength_ = data.size() + 1;
}

float UCD90240::Volts(const Rail& rail) const {
    return rail.failed ? rail.nominal * FAULTED_OUTPUT : rail.volts;
}

uint8_t UCD90240::VoutCondition(const Rail& rail) const {
    const float deviation = (Volts(rail) - rail.nominal) / rail.nominal;
    uint8_t bits = 0;
    if (deviation >= WARNING_MARGIN) bits |= VOUT_OV_WARNING;
    if (deviation >= FAULT_MARGIN) bits |= VOUT_OV_FAULT;
    if (deviation <= -WARNING_MARGIN) bits |= VOUT_UV_WARNING;
    if (deviation <= -FAULT_MARGIN) bits |= VOUT_UV_FAULT;
    return bits;
}

uint8_t UCD90240::IoutCondition(const Rail& rail) const {
    uint8_t bits = 0;
    if (rail.amps >= rail.currentLimit * CURRENT_WARNING) bits |= IOUT_OC_WARNING;
    if (rail.amps >= rail.currentLimit) bits |= IOUT_OC_FAULT;
    return bits;
}

bool UCD90240::TemperatureCondition() const {
    return std::max(temperatures_[0], temperatures_[1]) >= OVER_TEMPERATURE;
}

// The device keeps comparing; what it finds out of range stays flagged.
void UCD90240::Latch() {
    for (Rail& rail : rails_) {
        rail.statusVout |= VoutCondition(rail);
        rail.statusIout |= IoutCondition(rail);
    }
    temperatureLatched_ = temperatureLatched_ || TemperatureCondition();
}

void UCD90240::ClearFaults() {
    for (Rail& rail : rails_) {
        rail.statusVout = VoutCondition(rail);
        rail.statusIout = IoutCondition(rail);
    }
    temperatureLatched_ = TemperatureCondition();
    statusCml_ = 0;
}

// STATUS_BYTE in the low byte, the summary of the other status registers in the high byte.
// NONE_OF_THE_ABOVE stands for what the low byte has no bit of its own for.
uint16_t UCD90240::StatusWord(const Rail& rail) const {
    uint16_t word = 0;
    if (rail.statusVout & VOUT_OV_FAULT) word |= STATUS_BYTE_VOUT_OV_FAULT;
    if (rail.statusIout & IOUT_OC_FAULT) word |= STATUS_BYTE_IOUT_OC_FAULT;
    if (temperatureLatched_) word |= STATUS_BYTE_TEMPERATURE;
    if (statusCml_) word |= STATUS_BYTE_CML;
    if (rail.statusVout) word |= STATUS_WORD_VOUT;
    if (rail.statusIout) word |= STATUS_WORD_IOUT;
    if (VoutCondition(rail) & VOUT_UV_FAULT) word |= STATUS_WORD_POWER_GOOD_N;
    const bool unnamed = (rail.statusVout & ~VOUT_OV_FAULT) || (rail.statusIout & ~IOUT_OC_FAULT) ||
                         (word & STATUS_WORD_POWER_GOOD_N);
    if (unnamed) word |= STATUS_BYTE_NONE_OF_THE_ABOVE;
    return word;
}

}  // namespace sim
