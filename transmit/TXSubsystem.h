#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>

#include "pcie/RegisterBlock.h"

namespace kaldo {

// The four TX chips that drive the 128 transmit pulsers: per-firing delays and pulse parameters,
// the TX clock model (65 MHz times a multiplier of 1 or 2) and the arithmetic that turns seconds
// and hertz into register codes.
class TXSubsystem {
public:
    TXSubsystem(PCIDeviceBase* device, unsigned bar, uint64_t txOffset, uint64_t managementOffset);

    void Initialize();
    void SetFrequencyMultiplier(int32_t multiplier);
    void SetNumberOfFirings(uint16_t n);
    float SetDelay(uint8_t channel, float delay, uint16_t firing);
    float SetFrequency(float frequency, uint16_t firing);
    void SetHalfPeriods(uint8_t code, uint16_t firing);
    void SetInvert(uint8_t onoff, uint16_t firing);
    void SetCw(uint8_t onoff, uint16_t firing);
    void EnableTransmit();
    // Per-firing receive and aperture words; apertures hold physical channels.
    void SetRxAperture(const std::bitset<128>& channels, uint16_t firing);
    void SetTxAperture(const std::bitset<128>& channels, uint16_t firing);
    void SetActiveChannelGroup(const std::bitset<16>& group, uint16_t firing);
    void SetRxTime(float time, uint16_t firing);
    void SetRxDelay(float delay, uint16_t firing);
    uint32_t ReadFirmwareVersion();

    // Chip and slot of a physical TX channel (0..127).
    struct Placement {
        uint32_t chip;
        uint32_t slot;
    };
    static Placement Place(uint32_t channel);

    // Word access to one chip's TX window, for the per-firing words other components fill.
    uint32_t ReadWord(uint32_t chip, uint32_t word) const;
    void WriteWord(uint32_t chip, uint32_t word, uint32_t value) const;
    void UpdateWord(uint32_t chip, uint32_t word, uint32_t mask, uint32_t bits) const;
    void UpdateAllChips(uint32_t word, uint32_t mask, uint32_t bits) const;
    static void CheckFiring(uint16_t firing);

private:
    float ClocksPerMicrosecond() const;
    void WriteAperture(uint32_t word, const std::bitset<128>& channels, uint16_t firing);
    uint64_t WordOffset(uint32_t chip, uint32_t word) const;

    RegisterBlock tx;
    RegisterBlock management;
    std::atomic<bool> initialized{false};
    int32_t multiplier = 2;
};

}  // namespace kaldo
