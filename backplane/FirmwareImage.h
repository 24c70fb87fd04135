#pragma once

#include <cstddef>
#include <cstdint>

// Format of the backplane image and the stages of an update.
//
// The backplane image file is the raw FPGA bitstream with every byte bit-reversed relative to
// what the flash holds, and each flash word made of four file bytes, the first one in its most
// significant byte.
namespace backplane {

// Update stages, as reported while an update or a dump runs.
enum Stage : int {
    STAGE_READING = 0,
    STAGE_PROCESSING = 1,
    STAGE_ERASING = 2,
    STAGE_WRITING = 3,
    STAGE_VERIFYING = 4,
    STAGE_SUCCESSFUL = 5,
};

inline const char* StageText(int stage) {
    switch (stage) {
        case STAGE_READING:
            return "Reading firmware file";
        case STAGE_PROCESSING:
            return "Processing firmware file";
        case STAGE_ERASING:
            return "Erasing flash application page";
        case STAGE_WRITING:
            return "Writing new bitstream to flash";
        case STAGE_VERIFYING:
            return "Verifing new firmware";
        case STAGE_SUCCESSFUL:
            return "Firmware update successful";
        default:
            return "";
    }
}

constexpr uint8_t ReverseBits(uint8_t byte) {
    uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) {
        reversed = static_cast<uint8_t>((reversed << 1) | ((byte >> bit) & 1));
    }
    return reversed;
}

// Four (already bit-reversed) file bytes as one flash word, the first byte most significant.
constexpr uint32_t PackWord(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

// Percent done before item `i` of `count`.
inline float Percent(size_t i, size_t count) {
    return static_cast<float>(i) * 100.0f / static_cast<float>(count);
}

}  // namespace backplane
