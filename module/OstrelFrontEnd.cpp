/*
 * Sets up the receive front end. Gain, filter, termination and attenuation settings go with the
 * same value to each chip in afe, so that the chips stay matched, while the sample curve goes to
 * tgc. Test patterns involve two places, the chips and a bit of the control PIO, which are
 * switched in a fixed order.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "module/BoardMap.h"
#include "module/Ostrel.h"

namespace velor {

using namespace kaldo;

void Ostrel::SetPGAGain(uint32_t gain) {
    Trace("Calling: 'SetPGAGain' with params: gain = {}", gain);
    for (auto& chip : afe) chip.SetPGAGain(static_cast<uint16_t>(gain));
}

void Ostrel::SetLPFCutoff(LPFCutoff cutoff) {
    Trace("Calling: 'SetLPFCutoff' with params: (int) cutoff = {}", static_cast<int>(cutoff));
    for (auto& chip : afe) chip.SetLPFCutoff(static_cast<uint16_t>(cutoff));
}

void Ostrel::SetActiveTermination(ActiveTerminationEnable endis, ActiveTermination term) {
    Trace("Calling: 'SetActiveTermination' with params: (int) endis = {} (int) term = {}",
          static_cast<int>(endis), static_cast<int>(term));
    for (auto& chip : afe) {
        chip.SetActiveTermination(static_cast<uint16_t>(endis), static_cast<uint16_t>(term));
    }
}

void Ostrel::SetLNAGain(LNAGain gain) {
    Trace("Calling: 'SetLNAGain' with params: (int) gain = {}", static_cast<int>(gain));
    for (auto& chip : afe) chip.SetLNAGain(static_cast<uint16_t>(gain));
}

void Ostrel::SetDTGC(DTGCEnable endis, DTGCAttenuation att) {
    Trace("Calling: 'SetDTGC' with params: (int) endis = {} (int) att = {}",
          static_cast<int>(endis), static_cast<int>(att));
    for (auto& chip : afe) chip.SetDTGC(static_cast<uint16_t>(endis), static_cast<uint16_t>(att));
}

void Ostrel::TGCEnable() {
    Trace("Calling: 'TGCEnable'");
    tgc.Enable();
}

void Ostrel::TGCDisable() {
    Trace("Calling: 'TGCDisable'");
    tgc.Disable();
}

void Ostrel::TGCSetSamples(const std::vector<float>& samples, int32_t /*unused*/) {
    Trace("Calling: 'TGCSetSamples' with params: fmt::join(samples, \", \") = {}",
          fmt::join(samples, ", "));
    // The samples are converted to words in full before tgc is given any, so a conversion that
    // throws leaves the earlier curve in place.
    tgc.SetSamples(TGCControl::Words(samples));
}

// The chips start sending patterns before the board bit is set, and DisableTestPatterns goes the
// opposite way. The bit is thus set only while both chips have patterns on.
void Ostrel::EnableTestPatterns() {
    Trace("Calling: 'EnableTestPatterns'");
    afe[0].EnableTestPatterns();
    afe[1].EnableTestPatterns();
    controlPio.SetBits(board::CONTROL_TEST_PATTERNS);
}

void Ostrel::DisableTestPatterns() {
    Trace("Calling: 'DisableTestPatterns'");
    controlPio.ClearBits(board::CONTROL_TEST_PATTERNS);
    afe[0].DisableTestPatterns();
    afe[1].DisableTestPatterns();
}

void Ostrel::SyncTestPatterns() {
    Trace("Calling: 'SyncTestPatterns'");
    controlPio.Pulse(board::CONTROL_TEST_PATTERN_SYNC, std::chrono::microseconds(1000));
}

}  // namespace velor
