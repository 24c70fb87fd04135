/*
 * Sets the transmit parameters of each firing and translates channels on the way. Callers use
 * logical channels; txChannelMap turns them into physical ones for delays and apertures just
 * before txSubsystem is called. The map is applied at the time of the call, so changing it later
 * does not move values already written. InitializeTX puts the map back to identity, so set a
 * mapping after bring-up and before delays and apertures.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "OstrelExceptions.h"
#include "module/BoardMap.h"
#include "module/Ostrel.h"

namespace velor {

using namespace kaldo;

namespace {

// Origin 120 and size 8 give channels 120 to 127, and size 0 gives none. The end is computed as
// unsigned, so it cannot wrap at 256 as a uint8_t would.
std::bitset<128> Contiguous(uint8_t origin, uint8_t size) {
    std::bitset<128> channels;
    for (unsigned i = origin; i < static_cast<unsigned>(origin) + size; ++i) channels.set(i);
    return channels;
}

}  // namespace

// Logical to physical channels through the TX channel map. A map entry beyond the 128 channels
// fails here (std::out_of_range) before anything is written.
std::bitset<128> Ostrel::Remap(const std::bitset<128>& logical) const {
    std::bitset<128> physical;
    for (size_t i = 0; i < logical.size(); ++i) {
        // Two logical channels mapped to the same physical one merge into a single bit.
        if (logical[i]) physical.set(txChannelMap[i]);
    }
    return physical;
}

// Only the high nibble of each chip's version byte names the firmware generation.
uint32_t Ostrel::GetTxFirmwareVersion() {
    // For example, 0x12345678 is reported as 0x10305070.
    return txSubsystem.ReadFirmwareVersion() & 0xF0F0F0F0;
}

void Ostrel::InitializeTX() {
    Trace("Calling: 'InitializeTX'");
    txSubsystem.Initialize();
    for (size_t channel = 0; channel < txChannelMap.size(); ++channel) {
        txChannelMap[channel] = static_cast<uint8_t>(channel);
    }
    // Undoes, in reverse order, the three bits that Powerup left behind, and only after
    // txSubsystem has been initialized in the held state.
    controlPio.ClearBits(board::CONTROL_TX_HOLD);
    controlPio.ClearBits(board::CONTROL_TX_POWER);
    controlPio.SetBits(board::CONTROL_TX_RESET);
}

void Ostrel::SetNumberOfFirings(uint16_t nFirings) {
    Trace("Calling: 'SetNumberOfFirings' with params: nFirings = {}", nFirings);
    txSubsystem.SetNumberOfFirings(nFirings);
}

float Ostrel::SetTxDelay(uint8_t channel, float value, uint16_t firing) {
    Trace("Calling: 'SetTxDelay' with params: (int) channel = {} value = {} firing = {}",
          static_cast<int>(channel), value, firing);
    // The check guards the map lookup below: with 128 entries, channel 127 is the last one
    // accepted.
    if (channel >= txChannelMap.size()) {
        throw ValidationException(
            fmt::format("Exceeded maximum TX channel of {}: {}", txChannelMap.size() - 1, channel));
    }
    return txSubsystem.SetDelay(txChannelMap[channel], value, firing);
}

float Ostrel::SetTxFreqency(float frequency, uint16_t firing) {
    Trace("Calling: 'SetTxFreqency' with params: frequency = {} firing = {}", frequency, firing);
    return txSubsystem.SetFrequency(frequency, firing);
}

uint8_t Ostrel::SetTxHalfPeriods(uint8_t nop, uint16_t firing) {
    Trace("Calling: 'SetTxHalfPeriods' with params: (int) nop = {} firing = {}",
          static_cast<int>(nop), firing);
    // The subsystem takes the count minus one. A request of 0 becomes 1 and is written as 0; a
    // request of 40 becomes 16 and is written as 15. The caller gets back the count really used,
    // not the one asked for.
    const uint8_t used = std::clamp<uint8_t>(nop, 1, 16);
    txSubsystem.SetHalfPeriods(used - 1, firing);
    return used;
}

void Ostrel::SetTxInvert(uint8_t onoff, uint16_t firing) {
    Trace("Calling: 'SetTxInvert' with params: (int) onoff = {} firing = {}",
          static_cast<int>(onoff), firing);
    txSubsystem.SetInvert(onoff, firing);
}

void Ostrel::SetTxCw(uint8_t onoff, uint16_t firing) {
    Trace("Calling: 'SetTxCw' with params: (int) onoff = {} firing = {}", static_cast<int>(onoff),
          firing);
    txSubsystem.SetCw(onoff, firing);
}

// The receive aperture goes through the TX channel map as well, so one mapping serves both
// directions.
void Ostrel::SetRxAperture(const std::bitset<128>& aperture, uint16_t firing) {
    Trace("Calling: 'SetRxAperture' with params: aperture.to_string() = {} firing = {}",
          aperture.to_string(), firing);
    txSubsystem.SetRxAperture(Remap(aperture), firing);
}

void Ostrel::SetRxAperture(uint8_t origin, uint8_t size, uint16_t firing) {
    Trace("Calling: 'SetRxAperture' with params: (int) origin = {} (int) size = {} firing = {}",
          static_cast<int>(origin), static_cast<int>(size), firing);
    if (size > 32) throw OstrelException("RX aperture size grater than the number of RX channels");
    // The sum is an int, so origin 250 with size 10 gives 260 and is refused instead of wrapping
    // to 4. Origin 96 with size 32 just fits.
    if (origin + size > 128) {
        throw OstrelException("RX aperture size + origin grater than the number channels");
    }
    SetRxAperture(Contiguous(origin, size), firing);
}

void Ostrel::SetTxAperture(const std::bitset<128>& aperture, uint16_t firing) {
    Trace("Calling: 'SetTxAperture' with params: aperture.to_string() = {} firing = {}",
          aperture.to_string(), firing);
    txSubsystem.SetTxAperture(Remap(aperture), firing);
}

void Ostrel::SetTxAperture(uint8_t origin, uint8_t size, uint16_t firing) {
    Trace("Calling: 'SetTxAperture' with params: (int) origin = {} (int) size = {} firing = {}",
          static_cast<int>(origin), static_cast<int>(size), firing);
    // Such a size would fail the next check too; testing it first gives the caller the more exact
    // message.
    if (size > 128)
        throw OstrelException("TX aperture size greater than the number of TX channels");
    if (origin + size > 128) {
        throw OstrelException("TX aperture size + origin greater than the number channels");
    }
    SetTxAperture(Contiguous(origin, size), firing);
}

// The group bits are passed on as given; the channel map does not apply to them.
void Ostrel::SetActiveChannelGroup(const std::bitset<16>& group, uint16_t firing) {
    Trace("Calling: 'SetActiveChannelGroup' with params: group.to_string() = {} firing = {}",
          group.to_string(), firing);
    txSubsystem.SetActiveChannelGroup(group, firing);
}

void Ostrel::SetRxTime(float time, uint16_t firing) {
    Trace("Calling: 'SetRxTime' with params: time = {} firing = {}", time, firing);
    txSubsystem.SetRxTime(time, firing);
}

void Ostrel::SetRxDelay(float delay, uint16_t firing) {
    Trace("Calling: 'SetRxDelay' with params: delay = {} firing = {}", delay, firing);
    txSubsystem.SetRxDelay(delay, firing);
}

void Ostrel::EnableTransmit() {
    Trace("Calling: 'EnableTransmit'");
    txSubsystem.EnableTransmit();
}

// Stores a full map of 32 entries under rxMapId, the number by which ScheduleReceive later selects
// it for an entry.
void Ostrel::SetRxChannelMapping(const std::vector<uint8_t>& mapping, uint16_t rxMapId) {
    Trace(
        "Calling: 'SetRxChannelMapping' with params: fmt::join(mapping, \", \") = {} "
        "rxMapId = {}",
        fmt::join(mapping, ", "), rxMapId);
    if (mapping.size() != 32) {
        throw OstrelException(
            "Size of the rx mapping vector must be equal to the number of rx channels.");
    }
    sequencer.SetRxChannelMap(rxMapId, mapping);
}

// dstChannel is the logical channel, used as the index, and srcChannel the physical one it leads
// to: after a call with 5 and 9, a delay for channel 9 goes to physical channel 5. Only the map in
// memory changes, nothing on the board.
void Ostrel::SetTxChannelMapping(uint8_t srcChannel, uint8_t dstChannel) {
    Trace("Calling: 'SetTxChannelMapping' with params: srcChannel = {} dstChannel = {}", srcChannel,
          dstChannel);
    if (dstChannel >= txChannelMap.size()) {
        throw ValidationException(fmt::format("Exceeded maximum TX channel of {}: {}",
                                              txChannelMap.size() - 1, dstChannel));
    }
    txChannelMap[dstChannel] = srcChannel;
}

}  // namespace velor
