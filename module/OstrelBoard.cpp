// Board identity, health and version queries of the module.
#include <fmt/format.h>

#include "module/BoardMap.h"
#include "module/Ostrel.h"
#include "module/VersionCheck.h"

namespace velor {

using namespace kaldo;

namespace {

constexpr uint32_t TEMPERATURE_CODE_MASK = 0x3FF;  // 10-bit ADC code of the sensing diode

}  // namespace

uint32_t Ostrel::GetID() {
    Trace("Calling: 'GetID'");
    // The slot ID pins are wired active low.
    const uint32_t status = statusPio.Read();
    // The XOR flips just the three slot bits. A status of 0x00050000 shifts and masks to 5, and 5
    // ^ 7 gives slot 2; all pins high gives slot 0.
    return ((status >> board::STATUS_SLOT_ID_SHIFT) & board::STATUS_SLOT_ID_MASK) ^
           board::STATUS_SLOT_ID_MASK;
}

uint32_t Ostrel::GetFirmwareVersion() {
    return systemId.Read(0);
}

float Ostrel::GetFpgaTemperature() {
    const uint32_t code = temperatureSensor.Read(0) & TEMPERATURE_CODE_MASK;
    // Linear conversion of about 0.68 degrees per code: code 0 gives -265, code 512 gives 346.5 -
    // 265 = 81.5. Bits above the 10-bit code are masked off first, as they would inflate the
    // result.
    return static_cast<float>(code) * 693.0f / 1024.0f - 265.0f;
}

int32_t Ostrel::GetTxFrequencyRange() {
    return txFrequencyRange;
}

// The power sequencer monitor: each operation is the component's.
void Ostrel::ClearUCDFaults() {
    ucd.ClearFaults();
}

// Nothing is cached here: each query asks the component again, which works over the I2C bus shared
// with the host's own transfers.
uint16_t Ostrel::GetUCDStatusWord() {
    return ucd.GetStatusWord();
}

uint8_t Ostrel::GetUCDStatusByte() {
    return ucd.GetStatusByte();
}

float Ostrel::GetUCDTemperature1() {
    return ucd.GetTemperature1();
}

float Ostrel::GetUCDTemperature2() {
    return ucd.GetTemperature2();
}

// The rail number is handed on as given, here and in the other rail queries.
float Ostrel::GetUCDVoltage(uint8_t rail) {
    return ucd.GetVoltage(rail);
}

float Ostrel::GetUCDCurrent(uint8_t rail) {
    return ucd.GetCurrent(rail);
}

uint8_t Ostrel::GetUCDVoltageStatus(uint8_t rail) {
    return ucd.GetVoltageStatus(rail);
}

uint8_t Ostrel::GetUCDCurrentStatus(uint8_t rail) {
    return ucd.GetCurrentStatus(rail);
}

uint8_t Ostrel::GetUCDCmlStatus(uint8_t rail) {
    return ucd.GetCmlStatus(rail);
}

std::vector<uint8_t> Ostrel::GetUCDRailBlockF3(uint8_t rail) {
    return ucd.GetRailBlockF3(rail);
}

std::vector<uint8_t> Ostrel::GetUCDBlockD7() {
    return ucd.GetBlockD7();
}

std::vector<uint8_t> Ostrel::GetUCDBlockB5() {
    return ucd.GetBlockB5();
}

void Ostrel::ClearUCDBlockB5() {
    ucd.ClearBlockB5();
}

std::vector<uint8_t> Ostrel::GetUCDBlockEA() {
    return ucd.GetBlockEA();
}

void Ostrel::ClearUCDBlockEA() {
    ucd.ClearBlockEA();
}

bool Ostrel::GetUCDFlagEA() {
    return ucd.GetFlagEA();
}

void Ostrel::CheckMainFirmware() {
    // The label is built before the check runs, so GetID reads the status register and writes its
    // trace record even when the version matches.
    CheckVersion({{0xBD612458, 0x83EC178C}, fmt::format("Ostrel '{}' firmware", GetID())},
                 GetFirmwareVersion());
}

void Ostrel::CheckTxFirmware() {
    CheckVersion({{0xA0A0A0A0}, fmt::format("Ostrel '{}' TX firmware", GetID())},
                 GetTxFirmwareVersion());
}

void Ostrel::CheckFirmwareVersion() {
    // The main image comes first: if its check throws, the TX version is not queried.
    CheckMainFirmware();
    CheckTxFirmware();
}

}  // namespace velor
