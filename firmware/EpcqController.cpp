#include "firmware/EpcqController.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "OstrelExceptions.h"
#include "firmware/EpcqRegisters.h"
#include "pcie/Poll.h"

namespace kaldo {

namespace {

using namespace epcq;

// The controller's busy bit is polled slowly: a status write takes milliseconds, a sector erase
// up to seconds, and each poll is a transaction on the PCIe link.
constexpr std::chrono::milliseconds PROTECTION_POLL{1000};
constexpr std::chrono::milliseconds ERASE_POLL{50};
// The longest a sector erase or status write of the flash may run: an operation that outlived the
// update's limit still gets this long to end before the protection is set again.
constexpr std::chrono::milliseconds LONGEST_OPERATION{3000};

// Byte values with their bit order reversed: the FPGA reads its configuration bytes from the
// flash least significant bit first.
constexpr std::array<uint8_t, 256> REVERSED_BYTES = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned value = 0; value < table.size(); ++value) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (value & (1u << bit)) table[value] |= static_cast<uint8_t>(0x80u >> bit);
        }
    }
    return table;
}();

constexpr const char* STAGE_TEXTS[] = {
    "Reading firmware file",          "Processing firmware file", "Erasing flash application page",
    "Writing new bitstream to flash", "Verifing new firmware",    "Firmware update successful",
};

constexpr uint64_t FLASH_WORDS = FLASH_BYTES / 4;

}  // namespace

EpcqController::EpcqController(PCIDeviceBase* device, unsigned bar, uint64_t controlOffset,
                               uint64_t flashOffset)
    : control(device, bar, controlOffset), flash(device, bar, flashOffset) {}

const char* EpcqController::StageText(int32_t stage) {
    if (stage < READING || stage > DONE) return "";
    return STAGE_TEXTS[stage];
}

float EpcqController::Percent(uint64_t i, uint64_t n) {
    return static_cast<float>(static_cast<double>(i) * 100.0 / static_cast<double>(n));
}

// The flash runs one operation at a time and forgets its write enable once it has run one, so
// every operation below is preceded by its own write enable. Each write of the operation register
// issues the operation it holds.
void EpcqController::WriteProtection(uint32_t setting, const char* timeoutMessage) const {
    control.Update(OPERATION, OPERATION_CODE, OP_WRITE_ENABLE);
    control.Update(OPERATION, OPERATION_ARGUMENT, setting << OPERATION_ARGUMENT_SHIFT);
    control.Update(OPERATION, OPERATION_CODE, OP_WRITE_PROTECTION);
    WaitForIdle(PROTECTION_POLL, true, timeoutMessage);
}

void EpcqController::DisableWriteProtection() const {
    WriteProtection(PROTECT_FACTORY_IMAGE, "DisableWriteProtection timeout");
}

void EpcqController::EnableWriteProtection() const {
    WriteProtection(PROTECT_ALL, "EnableWriteProtection timeout");
}

void EpcqController::EraseFlashSector(uint32_t sector) const {
    control.Update(OPERATION, OPERATION_CODE, OP_WRITE_ENABLE);
    control.Update(OPERATION, OPERATION_ARGUMENT, sector << OPERATION_ARGUMENT_SHIFT);
    control.Update(OPERATION, OPERATION_CODE, OP_ERASE_SECTOR);
    WaitForIdle(ERASE_POLL, false, "EraseFlashSector timeout");
}

// A protection change shows one "." on the console for every poll after a sleep.
void EpcqController::WaitForIdle(std::chrono::milliseconds interval, bool showPolls,
                                 const char* timeoutMessage) const {
    WaitForIdle(timeout, interval, showPolls, timeoutMessage);
}

void EpcqController::WaitForIdle(std::chrono::milliseconds limit,
                                 std::chrono::milliseconds interval, bool showPolls,
                                 const char* timeoutMessage) const {
    bool slept = false;
    auto idle = [&] {
        if (slept && showPolls) std::cout << '.' << std::flush;
        slept = true;
        return (control.Read(STATUS) & STATUS_BUSY) == 0;
    };
    PollUntil<EpcqControllerException>(idle, limit, interval, timeoutMessage);
}

void EpcqController::CheckIndex(uint64_t index) const {
    if (index >= FLASH_WORDS) {
        throw EpcqControllerException(
            fmt::format("Flash word {:#x} is beyond the flash of {:#x} words", index, FLASH_WORDS));
    }
}

// The flash programs a word only right after a write enable; no wait follows, the controller
// holds the bus until the word is programmed.
void EpcqController::WriteWord(uint64_t index, uint32_t value) const {
    CheckIndex(index);
    control.Update(OPERATION, OPERATION_CODE, OP_WRITE_ENABLE);
    flash.Write(4 * index, value);
}

uint32_t EpcqController::ReadWord(uint64_t index) const {
    CheckIndex(index);
    return flash.Read(4 * index);
}

// The whole file is checked and read before the flash is touched: a file that is too short to
// hold its header, or whose words would run past the application area into the end of the flash
// window, is refused here.
std::vector<uint8_t> EpcqController::ReadFile(const char* filename) const {
    std::error_code error;
    std::ifstream file;
    if (!std::filesystem::is_directory(filename, error)) file.open(filename, std::ios::binary);
    if (!file.is_open()) {
        throw EpcqControllerException(fmt::format("Cannot open firmware file '{}'", filename));
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (!file || size < 0) {
        throw EpcqControllerException(fmt::format("Cannot read firmware file '{}'", filename));
    }
    if (static_cast<uint64_t>(size) < HEADER_BYTES) {
        throw EpcqControllerException(
            fmt::format("Firmware file '{}' is shorter than its 32-byte header", filename));
    }
    if (static_cast<uint64_t>(size) / 4 > applicationSize / 4) {
        throw EpcqControllerException(
            fmt::format("Firmware file '{}' is larger than the flash application area", filename));
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), size);
    if (file.gcount() != size) {
        throw EpcqControllerException(fmt::format("Cannot read firmware file '{}'", filename));
    }
    return bytes;
}

void EpcqController::ReverseBits(std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        progress = Percent(i, bytes.size());
        bytes[i] = REVERSED_BYTES[bytes[i]];
    }
}

std::vector<uint32_t> EpcqController::ImageWords(const std::vector<uint8_t>& reversedFile) {
    std::vector<uint32_t> words(reversedFile.size() / 4, 0);
    for (size_t i = HEADER_BYTES; i < reversedFile.size(); ++i) {
        const size_t at = i - HEADER_BYTES;
        words[at / 4] |= static_cast<uint32_t>(reversedFile[i]) << (8 * (at % 4));
    }
    return words;
}

void EpcqController::EraseApplicationArea() {
    const uint64_t first = applicationStart / 4 / sectorWords;
    const uint64_t count = applicationSize / 4 / sectorWords;
    for (uint64_t i = 0; i < count; ++i) {
        progress = Percent(i, count);
        EraseFlashSector(static_cast<uint32_t>(first + i));
    }
}

void EpcqController::WriteImage(const std::vector<uint32_t>& words) {
    const uint64_t base = applicationStart / 4;
    for (size_t i = 0; i < words.size(); ++i) {
        progress = Percent(i, words.size());
        WriteWord(base + i, words[i]);
    }
}

void EpcqController::VerifyImage(const std::vector<uint32_t>& words) {
    const uint64_t base = applicationStart / 4;
    for (size_t i = 0; i < words.size(); ++i) {
        progress = Percent(i, words.size());
        if (ReadWord(base + i) != words[i]) {
            throw EpcqControllerException("Flash contents do not match with the bitstream file");
        }
    }
}

// After a failure while the application area is open to writing, the flash is given time to end
// the operation that failed and is then fully protected again, so that no stray write reaches it.
// The failure itself goes on to the caller; a flash that does not take the protection either
// leaves it as it is.
void EpcqController::RestoreWriteProtection() const {
    try {
        WaitForIdle(LONGEST_OPERATION, PROTECTION_POLL, false, "");
        EnableWriteProtection();
    } catch (const EpcqControllerException&) {
    }
}

// Erases and writes with the application area open, and protects the whole flash again, also when
// any of it fails.
void EpcqController::WriteUnprotected(const std::vector<uint32_t>& words) {
    try {
        DisableWriteProtection();
        stage = ERASING;
        progress = 0.0f;
        EraseApplicationArea();
        stage = WRITING;
        progress = 0.0f;
        WriteImage(words);
        EnableWriteProtection();
    } catch (...) {
        RestoreWriteProtection();
        throw;
    }
}

// Stage READING keeps the progress of the previous update; every later stage starts at 0.
void EpcqController::UpdateFirmware(const char* filename) {
    stage = READING;
    std::vector<uint8_t> bytes = ReadFile(filename);
    stage = PROCESSING;
    progress = 0.0f;
    ReverseBits(bytes);
    const std::vector<uint32_t> words = ImageWords(bytes);
    WriteUnprotected(words);
    stage = VERIFYING;
    progress = 0.0f;
    VerifyImage(words);
    stage = DONE;
}

}  // namespace kaldo
