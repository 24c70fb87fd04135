/*
 * Interprets the command bytes and derives the rail voltage from the clock rather than stepping
 * it. Write changes the setting, the on state and the latched samples, and Read returns what the
 * last command selected. A ramp is a start voltage, a start time and a target, which Retarget
 * replaces together when the goal changes. The public methods that touch this state take the
 * non-recursive mutex, so the private helpers expect it to be held and must not call them.
 */
#include "sim/board/i2c/AmporaController.h"

#include <algorithm>
#include <cmath>

#include "sim/board/FaultRecord.h"

namespace sim {

namespace {

constexpr uint8_t HVP_HIGH = 0x01;
constexpr uint8_t HVP_LOW = 0x02;
constexpr uint8_t HVM_HIGH = 0x03;
constexpr uint8_t HVM_LOW = 0x04;
constexpr uint8_t GET_SETTING = 0x12;
constexpr uint8_t SET_VOLTAGE = 0x92;
constexpr uint8_t HV_ON = 0xC0;
constexpr uint8_t HV_OFF = 0xC1;
constexpr uint8_t NOTHING = 0xFF;  // no answer: the bus floats high
constexpr double COUNTS_PER_VOLT = 100;
constexpr unsigned BYTE_BITS = 8;
constexpr double OVERLOADED = 0.5;  // of the setting, on the rails of an overloaded supply

bool Known(uint8_t command) {
    switch (command) {
        case HVP_HIGH:
        case HVP_LOW:
        case HVM_HIGH:
        case HVM_LOW:
        case GET_SETTING:
        case SET_VOLTAGE:
        case HV_ON:
        case HV_OFF:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool AmporaController::Start(bool) {
    std::lock_guard lock(mutex_);
    // A value byte counts only in the same transfer as its 0x92; after a new START it is taken as
    // a command.
    settingExpected_ = false;
    return true;
}

bool AmporaController::Write(uint8_t byte) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // This comes before command decoding because a value may equal a command: in 0x92 0xC0 the
    // second byte sets 192 V and does not switch the supply on.
    if (settingExpected_) {
        settingExpected_ = false;
        setting_ = byte;
        if (enabled_) Retarget(TargetOf(setting_), now);
        return true;
    }
    command_ = Known(byte) ? byte : 0;
    if (command_ == 0) return false;
    if (byte == SET_VOLTAGE) settingExpected_ = true;
    if (byte == HV_ON || byte == HV_OFF) {
        enabled_ = byte == HV_ON;
        Retarget(enabled_ ? TargetOf(setting_) : 0, now);
    }
    if (byte == HVP_HIGH || byte == HVM_HIGH) {
        if (overload_ != nullptr && enabled_ && setting_ > 0) {
            overload_->Fire(BoardFault::HvSupplyOverload);
        }
        // Both bytes are later answered from this one sample, so a ramp cannot tear the pair: 80 V
        // gives 8000, or 0x1F40, read as 0x1F and 0x40.
        samples_[byte == HVM_HIGH] =
            static_cast<uint16_t>(std::lround(OutputAt(now) * COUNTS_PER_VOLT));
    }
    return true;
}

uint8_t AmporaController::Answer(uint8_t command) {
    switch (command) {
        case HVP_HIGH:
        case HVM_HIGH:
            return static_cast<uint8_t>(samples_[command == HVM_HIGH] >> BYTE_BITS);
        case HVP_LOW:
        case HVM_LOW:
            return static_cast<uint8_t>(samples_[command == HVM_LOW]);
        case GET_SETTING:
            return setting_;
        default:
            return NOTHING;
    }
}

uint8_t AmporaController::Read() {
    std::lock_guard lock(mutex_);
    return Answer(command_);
}

void AmporaController::Stop() {}

double AmporaController::TargetOf(uint8_t setting) const {
    return overload_ != nullptr ? setting * OVERLOADED : setting;
}

void AmporaController::SetOverloaded(FaultRecord* faults) {
    std::lock_guard lock(mutex_);
    overload_ = faults;
    if (enabled_) Retarget(TargetOf(setting_), Clock::now());
}

void AmporaController::SetRampPerVolt(Clock::duration perVolt) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // Rebasing first keeps the voltage continuous; otherwise the time already elapsed would be
    // rescaled to the new ramp.
    from_ = OutputAt(now);
    since_ = now;
    rampPerVolt_ = perVolt;
}

double AmporaController::OutputAt(Clock::time_point now) const {
    if (rampPerVolt_.count() <= 0) return target_;
    const double volts =
        std::chrono::duration<double>(now - since_) / std::chrono::duration<double>(rampPerVolt_);
    // At 2 ms per volt, a ramp from 0 to 80 V gives 15 V after 30 ms and stays at 80 V from 160 ms
    // on.
    return from_ < target_ ? std::min(target_, from_ + volts) : std::max(target_, from_ - volts);
}

void AmporaController::Retarget(double target, Clock::time_point now) {
    // Has to run before the next two lines, because OutputAt reads the old start time and target.
    from_ = OutputAt(now);
    since_ = now;
    target_ = target;
}

uint8_t AmporaController::Setting() const {
    std::lock_guard lock(mutex_);
    return setting_;
}

bool AmporaController::Enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

double AmporaController::Output() const {
    std::lock_guard lock(mutex_);
    return OutputAt(Clock::now());
}

}  // namespace sim
