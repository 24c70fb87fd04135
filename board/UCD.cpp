/*
 * Reads the power sequencer's status, voltages, currents and temperatures with PMBus commands over
 * I2C, and clears its faults and blocks. A rail getter checks the rail, writes PAGE, then reads;
 * reads go through ReadCommand and writes through Send, which both sleep once the transaction is
 * done. The selected page is state held in the device: GetStatusWord and GetStatusByte select
 * none, so they answer for the page an earlier call left.
 */
#include "board/UCD.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "OstrelExceptions.h"
#include "board/I2C.h"
#include "board/UCDRegisters.h"

namespace kaldo {

using namespace ucd;

namespace {

// The sequencer needs a pause after each transaction before it takes the next; clearing its
// faults takes it longer.
constexpr std::chrono::milliseconds CLEAR_FAULTS_PAUSE{200};

constexpr uint16_t LINEAR11_MANTISSA = 0x7FF;
constexpr int LINEAR11_EXPONENT_SHIFT = 11;

// Sign-extends the low `bits` bits of `value`.
int Signed(uint32_t value, int bits) {
    const uint32_t sign = 1u << (bits - 1);
    value &= (1u << bits) - 1;
    // Flipping the sign bit and then subtracting its weight maps the upper half of the range to
    // negatives: for 5 bits, 0x17 gives 7 - 16 = -9.
    return static_cast<int>(value ^ sign) - static_cast<int>(sign);
}

void CheckRail(uint8_t rail) {
    if (rail > LAST_RAIL) throw UCDException("Invalid rail ID");
}

}  // namespace

float UCD::DecodeLinear11(uint16_t word) {
    // 0xF819 has mantissa 25 and exponent field 0x1F, which is -1, so it decodes to 12.5.
    const int mantissa = Signed(word & LINEAR11_MANTISSA, 11);
    const int exponent = Signed(word >> LINEAR11_EXPONENT_SHIFT, 5);
    return static_cast<float>(mantissa) * std::pow(2.0f, static_cast<float>(exponent));
}

float UCD::DecodeVout(uint8_t voutMode, uint16_t mantissa) {
    // The mode bits above the exponent are masked off; mode 0x14 gives -12, so mantissa 0x1000
    // decodes to 1.0.
    const int exponent = Signed(voutMode & VOUT_MODE_EXPONENT, 5);
    return static_cast<float>(static_cast<int16_t>(mantissa)) *
           std::pow(2.0f, static_cast<float>(exponent));
}

void UCD::Send(std::span<const uint8_t> bytes, std::chrono::milliseconds pause) {
    master->Write(address, bytes);
    std::this_thread::sleep_for(pause);
}

void UCD::SelectPage(uint8_t page) {
    const uint8_t bytes[] = {PAGE, page};
    Send(bytes);
}

// The command byte, a repeated START, then `length` bytes from the device.
std::vector<uint8_t> UCD::ReadCommand(uint8_t command, size_t length) {
    std::vector<uint8_t> bytes(length);
    // One call covers both phases under the master's lock, so no other transaction of that I2C
    // object comes between command and reply.
    master->WriteRead(address, std::span(&command, 1), bytes);
    std::this_thread::sleep_for(COMMAND_PAUSE);
    return bytes;
}

uint16_t UCD::ReadWord(uint8_t command) {
    const std::vector<uint8_t> bytes = ReadCommand(command, 2);
    // The low byte arrives first: 0x34, 0x12 becomes 0x1234.
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint8_t UCD::ReadByte(uint8_t command) {
    return ReadCommand(command, 1)[0];
}

// A block write of the block's byte count and that many zeros.
void UCD::ClearBlock(uint8_t command, uint8_t length) {
    // Two extra bytes hold the command and the count, so clearing 21 data bytes sends 23.
    std::vector<uint8_t> bytes(length + 2u, 0);
    bytes[0] = command;
    bytes[1] = length;
    Send(bytes);
}

void UCD::ClearFaults() {
    const uint8_t command = CLEAR_FAULTS;
    Send(std::span(&command, 1), CLEAR_FAULTS_PAUSE);
}

uint16_t UCD::GetStatusWord() {
    return ReadWord(STATUS_WORD);
}

uint8_t UCD::GetStatusByte() {
    return ReadByte(STATUS_BYTE);
}

float UCD::GetTemperature1() {
    SelectPage(TEMPERATURE_PAGE);
    return DecodeLinear11(ReadWord(READ_TEMPERATURE_1));
}

float UCD::GetTemperature2() {
    SelectPage(TEMPERATURE_PAGE);
    return DecodeLinear11(ReadWord(READ_TEMPERATURE_2));
}

float UCD::GetVoltage(uint8_t rail) {
    CheckRail(rail);
    SelectPage(rail);
    // VOUT_MODE is paged too, so it is read after the page is set, for the same rail as the
    // mantissa.
    const uint8_t mode = ReadByte(VOUT_MODE);
    return DecodeVout(mode, ReadWord(READ_VOUT));
}

float UCD::GetCurrent(uint8_t rail) {
    CheckRail(rail);
    SelectPage(rail);
    return DecodeLinear11(ReadWord(READ_IOUT));
}

uint8_t UCD::GetVoltageStatus(uint8_t rail) {
    CheckRail(rail);
    SelectPage(rail);
    return ReadByte(STATUS_VOUT);
}

uint8_t UCD::GetCurrentStatus(uint8_t rail) {
    CheckRail(rail);
    SelectPage(rail);
    return ReadByte(STATUS_IOUT);
}

uint8_t UCD::GetCmlStatus(uint8_t rail) {
    CheckRail(rail);
    SelectPage(rail);
    return ReadByte(STATUS_CML);
}

std::vector<uint8_t> UCD::GetRailBlockF3(uint8_t rail) {
    CheckRail(rail);
    SelectPage(rail);
    // The extra byte is the count, which stays at index 0 of the result, ahead of the data.
    return ReadCommand(BLOCK_F3, BLOCK_F3_LENGTH + 1);
}

std::vector<uint8_t> UCD::GetBlockD7() {
    return ReadCommand(BLOCK_D7, BLOCK_D7_LENGTH + 1);
}

std::vector<uint8_t> UCD::GetBlockB5() {
    return ReadCommand(BLOCK_B5, BLOCK_B5_LENGTH + 1);
}

void UCD::ClearBlockB5() {
    ClearBlock(BLOCK_B5, BLOCK_B5_LENGTH);
}

std::vector<uint8_t> UCD::GetBlockEA() {
    return ReadCommand(BLOCK_EA, BLOCK_EA_LENGTH + 1);
}

void UCD::ClearBlockEA() {
    ClearBlock(BLOCK_EA, BLOCK_EA_LENGTH);
}

// Bit 0 of the first byte the device answers to BLOCK_EA.
bool UCD::GetFlagEA() {
    return ReadByte(BLOCK_EA) & 1u;
}

}  // namespace kaldo
