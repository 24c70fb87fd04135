#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "board/UCDRegisters.h"
#include "sim/board/i2c/I2CSlave.h"
#include "sim/bus/SimExport.h"

namespace sim {

class FaultRecord;

// A supply rail of the module board as the power sequencer monitors it on its page.
struct UcdRail {
    const char* name;
    float nominal;  // volts
};
SIM_EXPORT std::vector<UcdRail> UcdRails();

// The UCD90240 power sequencer as a PMBus device: 24 rails, one page each, with a voltage, a
// current and a VOUT_MODE exponent, two temperatures, status registers and a few device blocks.
//
// A write transfer's first byte is the command; PAGE takes one data byte (0..23), BLOCK_B5 and
// BLOCK_EA a block write (byte count, then exactly that many bytes), CLEAR_FAULTS none. The
// command runs at the STOP (or at a repeated START). A read transfer answers the command written
// last, for the page selected; bytes beyond the answer read 0xFF. An unknown command byte, or a
// data byte a command does not take, is not acknowledged and sets STATUS_CML.
//
// Status bits latch: the device compares each rail with its limits (voltage within 5 % of nominal
// for the warnings, 10 % for the faults; current warning at 80 % of the rail's limit, fault at
// it; temperature warning at 85 degrees), sets the bits of what is out of range and keeps them
// until CLEAR_FAULTS, which leaves only what is still out of range.
class UCD90240 : public I2CSlave {
public:
    static constexpr uint32_t PAGES = kaldo::ucd::RAILS;

    explicit UCD90240(FaultRecord& faults);

    bool Start(bool read) override;
    bool Write(uint8_t byte) override;
    uint8_t Read() override;
    void Stop() override;

    // Set-up, from tests and tools. Rails are 0..23, std::out_of_range otherwise.
    void SetRail(uint32_t rail, float volts, float amps);
    float RailVoltage(uint32_t rail) const;  // what READ_VOUT measures now
    float RailCurrent(uint32_t rail) const;
    void SetTemperatures(float first, float second);
    // The rail's regulator fails: its output falls to 80 % of nominal (fires when the host reads
    // the rail's voltage or a status of its page).
    void SetRailFault(uint32_t rail, bool fault);
    // Data bytes of a device block (without the byte count); `page` for BLOCK_F3.
    // std::invalid_argument for another command or a wrong length.
    std::vector<uint8_t> Block(uint8_t command, uint32_t page) const;
    void SetBlock(uint8_t command, uint32_t page, const std::vector<uint8_t>& data);
    uint32_t Page() const;

private:
    static constexpr size_t MAX_BYTES = 32;  // longest answer or write: a block and its count

    struct Rail {
        float nominal = 0;       // volts
        float volts = 0;         // measured, while the regulator works
        float amps = 0;          // measured
        float currentLimit = 0;  // over-current fault, amperes
        uint8_t voutMode = 0;
        bool failed = false;
        uint8_t statusVout = 0;  // latched
        uint8_t statusIout = 0;  // latched
        std::array<uint8_t, kaldo::ucd::BLOCK_F3_LENGTH> blockF3{};
    };

    static uint32_t Checked(uint32_t rail);
    std::span<uint8_t> BlockData(uint8_t command, uint32_t page);
    // Bus side, under the lock.
    void Finish();
    void Execute();
    bool Accepts(uint8_t byte) const;
    void Answer();
    void AnswerBytes(std::initializer_list<uint8_t> bytes);
    void AnswerWord(uint16_t word);
    void AnswerBlock(std::span<const uint8_t> data);
    // Device state, under the lock.
    float Volts(const Rail& rail) const;
    uint8_t VoutCondition(const Rail& rail) const;
    uint8_t IoutCondition(const Rail& rail) const;
    bool TemperatureCondition() const;
    void Latch();
    void ClearFaults();
    uint16_t StatusWord(const Rail& rail) const;

    FaultRecord& faults_;
    mutable std::mutex mutex_;
    std::array<Rail, PAGES> rails_;
    float temperatures_[2] = {};
    bool temperatureLatched_ = false;
    uint8_t statusCml_ = 0;
    uint8_t page_ = 0;
    std::array<uint8_t, kaldo::ucd::BLOCK_B5_LENGTH> blockB5_{};
    std::array<uint8_t, kaldo::ucd::BLOCK_D7_LENGTH> blockD7_{};
    std::array<uint8_t, kaldo::ucd::BLOCK_EA_LENGTH> blockEA_{};

    // The transfer in progress.
    bool writing_ = false;
    bool commandSeen_ = false;  // a command byte was written in this write transfer
    uint8_t command_ = 0;       // the latest command byte written
    std::array<uint8_t, MAX_BYTES> data_{};
    size_t dataLength_ = 0;
    std::array<uint8_t, MAX_BYTES> answer_{};
    size_t answerLength_ = 0;
    size_t answerNext_ = 0;
};

}  // namespace sim
