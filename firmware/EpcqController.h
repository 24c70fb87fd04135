#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "pcie/RegisterBlock.h"

namespace kaldo {

// The EPCQ controller of the main FPGA: a control window of registers and a memory window onto
// the serial configuration flash the FPGA boots from. Writes a new FPGA image into the flash's
// application area (the upper 16 MiB; the lower 16 MiB hold the factory image and are never
// touched), verifies it, and publishes the update's stage and progress for other threads.
class EpcqController {
public:
    EpcqController(PCIDeviceBase* device, unsigned bar, uint64_t controlOffset,
                   uint64_t flashOffset);

    // Stages of an update; Stage() is NO_UPDATE until the first update starts.
    static constexpr int32_t NO_UPDATE = -1;
    static constexpr int32_t READING = 0;
    static constexpr int32_t PROCESSING = 1;
    static constexpr int32_t ERASING = 2;
    static constexpr int32_t WRITING = 3;
    static constexpr int32_t VERIFYING = 4;
    static constexpr int32_t DONE = 5;
    static constexpr size_t HEADER_BYTES = 32;  // skipped at the start of an image file

    void DisableWriteProtection() const;
    void EnableWriteProtection() const;
    void EraseFlashSector(uint32_t sector) const;
    // Word `index` of the flash (byte address 4 * index); EpcqControllerException for an index
    // beyond the flash.
    void WriteWord(uint64_t index, uint32_t value) const;
    uint32_t ReadWord(uint64_t index) const;

    // Erases the application area, writes the image of `filename` into it and reads it back.
    // Returns at stage DONE; throws EpcqControllerException at the stage that failed, with the
    // whole flash write-protected again where the flash takes it.
    void UpdateFirmware(const char* filename);

    float Progress() const { return progress.load(); }
    int32_t Stage() const { return stage.load(); }
    // The text of a stage; the empty string for any other number.
    static const char* StageText(int32_t stage);
    // The words an image file is written as: bytes 32 on, each bit-reversed, packed little-endian
    // into size / 4 words; the words past the image stay 0.
    static std::vector<uint32_t> ImageWords(const std::vector<uint8_t>& reversedFile);
    // i * 100 / n as the progress shows it: below 100 for every i < n.
    static float Percent(uint64_t i, uint64_t n);

private:
    std::vector<uint8_t> ReadFile(const char* filename) const;
    void WriteProtection(uint32_t setting, const char* timeoutMessage) const;
    void WaitForIdle(std::chrono::milliseconds interval, bool showPolls,
                     const char* timeoutMessage) const;
    void WaitForIdle(std::chrono::milliseconds limit, std::chrono::milliseconds interval,
                     bool showPolls, const char* timeoutMessage) const;
    void RestoreWriteProtection() const;
    void WriteUnprotected(const std::vector<uint32_t>& words);
    void ReverseBits(std::vector<uint8_t>& bytes);
    void EraseApplicationArea();
    void WriteImage(const std::vector<uint32_t>& words);
    void VerifyImage(const std::vector<uint32_t>& words);
    void CheckIndex(uint64_t index) const;

    RegisterBlock control;
    RegisterBlock flash;
    uint64_t sectorWords = 0x4000;
    std::chrono::milliseconds timeout{1000};
    uint64_t applicationStart = 0x1000000;
    uint64_t applicationSize = 0x1000000;
    std::atomic<float> progress{0.0f};
    std::atomic<int32_t> stage{NO_UPDATE};
};

}  // namespace kaldo
