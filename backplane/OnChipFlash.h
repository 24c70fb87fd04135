#pragma once

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <thread>
#include <vector>

#include "backplane/AvalonRegisters.h"
#include "backplane/FirmwareImage.h"
#include "backplane/IAvalonMaster.h"
#include "backplane/OnChipFlashRegisters.h"

namespace backplane {

// A sector of the on-chip flash: its size in pages and the flash byte of its first word.
struct Sector {
    uint32_t pages;
    uint32_t firstByte;
};

// The backplane FPGA's on-chip flash, from which the FPGA boots: a data window with every flash
// word at data base + 4 x index, and two control/status registers. Only firmware that decodes
// 32-bit Avalon addresses can reach it. The object keeps an image buffer as large as the flash,
// which is also the shadow of the data window. `Board` supplies the layout and the exceptions.
template <typename T, typename Board>
class OnChipFlash {
  public:
    static constexpr auto ERASE_SLEEP = std::chrono::milliseconds(100);
    static constexpr unsigned ERASE_POLLS = 6;  // sleeps before an erase times out
    static constexpr auto WORD_SLEEP = std::chrono::milliseconds(1);
    static constexpr unsigned WORD_POLLS = 101;  // sleeps before a word access times out
    static constexpr size_t WORDS = Board::FLASH_BYTES / 4;

    explicit OnChipFlash(IAvalonMaster<T, uint32_t>* avalon)
        : avalon(avalon), csr(avalon, Board::FLASH_CSR_BASE) {}

    void EraseSector(unsigned sector) {
        using namespace flash;
        if (Busy()) throw CsrError("OnChipFlash busy.");
        csr.Read(CONTROL);
        csr.Shadow(CONTROL) &= ~ControlWriteProtect(sector);
        csr.Write(CONTROL);
        std::this_thread::sleep_for(ERASE_SLEEP);
        if (Busy()) throw CsrError("OnChipFlash busy.");
        csr.Read(CONTROL);
        csr.Shadow(CONTROL) &= ~CONTROL_SECTOR_ERASE;
        csr.Shadow(CONTROL) |= (sector << CONTROL_SECTOR_ERASE_SHIFT) & CONTROL_SECTOR_ERASE;
        csr.Write(CONTROL);
        for (unsigned sleeps = 0; Busy(); ++sleeps) {
            if (sleeps == ERASE_POLLS) throw CsrError("OnChipFlash sector erase timeout.");
            std::this_thread::sleep_for(ERASE_SLEEP);
        }
        // The sector stays unprotected.
        if (!(csr.Shadow(STATUS) & STATUS_ERASE_OK)) {
            throw CsrError("OnChipFlash sector erase unsuccessful.");
        }
    }

    uint32_t ReadWord(size_t index) {
        if (Busy()) throw Error("OnChipFlash busy.");
        uint32_t& word = image.at(index);
        word = avalon->Read(DataAddress(index));
        WaitDone(flash::STATUS_READ_OK, "OnChipFlash read failed.", "OnChipFlash read timeout.");
        return word;
    }

    void WriteWord(size_t index, uint32_t value) {
        if (Busy()) throw Error("OnChipFlash busy.");
        image.at(index) = value;
        avalon->Write(DataAddress(index), value);
        std::this_thread::sleep_for(WORD_SLEEP);
        WaitDone(flash::STATUS_WRITE_OK, "OnChipFlash write failed.", "OnChipFlash write timeout.");
    }

    // Erases the target sectors, writes the image file into them and reads it back.
    void UpdateFirmware(const char* filename) {
        RequireSupport();
        stage = STAGE_READING;
        std::vector<uint8_t> bytes = LoadImage(filename);
        SetStage(STAGE_PROCESSING);
        for (size_t i = 0; i < bytes.size(); ++i) {
            progress = Percent(i, bytes.size());
            bytes[i] = ReverseBits(bytes[i]);
        }
        std::vector<uint32_t> words(bytes.size() / 4);
        for (size_t i = 0; i < words.size(); ++i) words[i] = PackWord(&bytes[4 * i]);
        SetStage(STAGE_ERASING);
        EraseTarget();
        const size_t first = Board::SECTORS[Board::TARGET_FIRST_SECTOR - 1].firstByte / 4;
        SetStage(STAGE_WRITING);
        for (size_t i = 0; i < words.size(); ++i) {
            progress = Percent(i, words.size());
            WriteWord(first + i, words[i]);
        }
        SetStage(STAGE_VERIFYING);
        for (size_t i = 0; i < words.size(); ++i) {
            progress = Percent(i, words.size());
            if (ReadWord(first + i) != words[i]) {
                throw Error("Flash contents do not match with the bitstream file");
            }
        }
        stage = STAGE_SUCCESSFUL;
    }

    // Writes the words of sector `index` + 1 to a file, least significant byte first.
    void DumpFlash(int index, const char* filename) {
        RequireSupport();
        CheckDumpSector(index);
        std::ofstream file;
        if (filename) file.open(filename, std::ios::binary | std::ios::trunc);
        if (!file.is_open())
            throw Error(fmt::format("Could not create dump file '{}'", Name(filename)));
        SetStage(STAGE_VERIFYING);
        const Sector& sector = Board::SECTORS[static_cast<size_t>(index)];
        const size_t words = sector.pages * Board::PAGE_BYTES / 4;
        for (size_t j = 0; j < words; ++j) {
            progress = Percent(j, words);
            const uint32_t word = ReadWord(sector.firstByte / 4 + j);
            const char bytes[4] = {static_cast<char>(word), static_cast<char>(word >> 8),
                                   static_cast<char>(word >> 16), static_cast<char>(word >> 24)};
            file.write(bytes, sizeof bytes);
        }
        file.close();
        if (!file) throw Error(fmt::format("Could not write dump file '{}'", Name(filename)));
        stage = STAGE_SUCCESSFUL;
    }

    // A dump names a sector by index from 0; every sector of the flash can be dumped.
    static void CheckDumpSector(int index) {
        if (index < 0 || static_cast<size_t>(index) >= Board::SECTORS.size()) {
            throw Error(fmt::format("Invalid flash sector index {}, expected 0 to {}", index,
                                    Board::SECTORS.size() - 1));
        }
    }

    float GetUpdateFirmwareProgress() const {
        RequireSupport();
        return progress;
    }

    const char* GetUpdateFirmwareStatus() const {
        RequireSupport();
        return StageText(stage);
    }

  private:
    using Exception = typename Board::OnChipFlashException;
    using CsrException = typename Board::OnChipFlashCsrException;
    static constexpr uint32_t TARGET_BYTES = Board::TARGET_BYTES;

    static Exception Error(const std::string& message) { return Exception(message); }
    static CsrException CsrError(const char* message) { return CsrException(message); }
    static const char* Name(const char* filename) { return filename ? filename : ""; }

    // Firmware that decodes only 8-bit Avalon addresses cannot reach the flash.
    static void RequireSupport() {
        if (sizeof(T) < sizeof(uint32_t)) {
            throw Error("Function not supported on this firmware version");
        }
    }

    T DataAddress(size_t index) const { return static_cast<T>(dataBase + 4 * index); }

    bool Busy() { return (csr.Read(flash::STATUS) & flash::STATUS_BUSY) != 0; }

    void SetStage(Stage next) {
        stage = next;
        progress = 0;
    }

    // Polls a word access to its end and checks its success bit.
    void WaitDone(uint32_t okBit, const char* failed, const char* timedOut) {
        for (unsigned sleeps = 0; Busy(); ++sleeps) {
            if (sleeps == WORD_POLLS) throw Error(timedOut);
            std::this_thread::sleep_for(WORD_SLEEP);
        }
        if (!(csr.Shadow(flash::STATUS) & okBit)) throw Error(failed);
    }

    void EraseTarget() {
        const unsigned count = Board::TARGET_LAST_SECTOR - Board::TARGET_FIRST_SECTOR + 1;
        for (unsigned i = 0; i < count; ++i) {
            EraseSector(Board::TARGET_FIRST_SECTOR + i);
            progress = Percent(i + 1, count);
        }
    }

    // Reads the whole image file; rejects what cannot fill whole words of the target area.
    static std::vector<uint8_t> LoadImage(const char* filename) {
        std::ifstream file;
        if (filename) file.open(filename, std::ios::binary | std::ios::ate);
        if (!file.is_open())
            throw Error(fmt::format("Could not open firmware file '{}'", Name(filename)));
        const std::streamoff size = file.tellg();
        if (size <= 0) throw Error(fmt::format("Firmware file '{}' is empty", filename));
        if (size % 4 != 0) {
            throw Error(fmt::format("Firmware file size {} is not a multiple of 4 bytes", size));
        }
        if (size > static_cast<std::streamoff>(TARGET_BYTES)) {
            throw Error(fmt::format("Firmware file size {} exceeds the flash area of {} bytes",
                                    size, TARGET_BYTES));
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        file.seekg(0);
        if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
            throw Error(fmt::format("Could not read firmware file '{}'", filename));
        }
        return bytes;
    }

    uint32_t dataBase = Board::FLASH_DATA_BASE;
    std::array<uint32_t, WORDS> image{};
    IAvalonMaster<T, uint32_t>* avalon;
    AvalonRegisters<T, flash::REGISTER_COUNT> csr;
    std::atomic<float> progress{0};
    std::atomic<int> stage{STAGE_READING};
};

}  // namespace backplane
