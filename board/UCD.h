#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace kaldo {

class I2C;

// Monitor of the UCD90240 power sequencer on the module's I2C bus: status registers, rail
// voltages and currents, temperatures, a few device blocks, and clearing of its faults. Every
// transaction is followed by a pause the device needs between commands. The component takes no
// lock: a paged reading is a PAGE write and separate reads, consistent only when its callers take
// turns.
class UCD {
public:
    UCD(uint8_t address, I2C* master) : address(address), master(master) {}

    void ClearFaults();
    uint16_t GetStatusWord();
    uint8_t GetStatusByte();
    float GetTemperature1();
    float GetTemperature2();
    float GetVoltage(uint8_t rail);
    float GetCurrent(uint8_t rail);
    uint8_t GetVoltageStatus(uint8_t rail);
    uint8_t GetCurrentStatus(uint8_t rail);
    uint8_t GetCmlStatus(uint8_t rail);
    std::vector<uint8_t> GetRailBlockF3(uint8_t rail);
    std::vector<uint8_t> GetBlockD7();
    std::vector<uint8_t> GetBlockB5();
    void ClearBlockB5();
    std::vector<uint8_t> GetBlockEA();
    void ClearBlockEA();
    bool GetFlagEA();

    // PMBus LINEAR11: a signed 11-bit mantissa in bits 10..0 and a signed 5-bit exponent in bits
    // 15..11.
    static float DecodeLinear11(uint16_t word);
    // READ_VOUT: a signed 16-bit mantissa scaled by the exponent in bits 4..0 of VOUT_MODE.
    static float DecodeVout(uint8_t voutMode, uint16_t mantissa);

private:
    static constexpr std::chrono::milliseconds COMMAND_PAUSE{1};

    void SelectPage(uint8_t page);
    void Send(std::span<const uint8_t> bytes, std::chrono::milliseconds pause = COMMAND_PAUSE);
    std::vector<uint8_t> ReadCommand(uint8_t command, size_t length);
    uint16_t ReadWord(uint8_t command);
    uint8_t ReadByte(uint8_t command);
    void ClearBlock(uint8_t command, uint8_t length);

    uint8_t address;
    I2C* master;
};

}  // namespace kaldo
