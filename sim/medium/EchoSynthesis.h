#pragma once

// Echoes of a simulated medium as the board's front end receives them: for each receive, the
// transmit of the entry's firing (delays, aperture and pulse in the TX chips), the echoes of every
// scatterer on their way back to the elements behind each receive channel, the TGC curve in
// force, sampled at the front end's rate into int16 with saturation. Deterministic: the same
// medium and the same board settings give the same samples.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/medium/EchoFiring.h"
#include "sim/medium/LinearArray.h"
#include "sim/medium/Medium.h"
#include "sim/board/ReceiveData.h"
#include "sim/bus/SimExport.h"

namespace sim {

class PulseTable;
class WorkerPool;

struct EchoSettings {
    float sampleRate = 32.5e6f;  // Hz: the front end's ADC clock, half the 65 MHz reference
    // Counts of the echo of a unit reflector 10 mm in front of one element, under a unit
    // transmit field, before attenuation and TGC.
    float fullScale = 10000.0f;
    uint32_t threads = 0;  // threads the synthesis uses; 0: one per hardware thread
};

class SIM_EXPORT EchoSynthesis : public EchoSource {
public:
    explicit EchoSynthesis(Medium medium, LinearArray array = {}, EchoSettings settings = {});
    ~EchoSynthesis() override;

    // The board's hook: reads the firing's settings from the board, then Synthesize. With the
    // front end's test patterns on, the receive carries the patterns, not the echoes.
    void Fill(const BoardModel& board, const ReceiveSetup& setup, int16_t* rows) override;
    // L rows of 32 int16 (setup.length) for the firing as given.
    void Synthesize(const EchoFiring& firing, const ReceiveSetup& setup, int16_t* rows);

    void SetMedium(Medium medium);
    const LinearArray& Array() const { return array_; }
    const EchoSettings& Settings() const { return settings_; }

private:
    bool SameTransmit(const EchoFiring& firing) const;
    void Clear(const ReceiveSetup& setup, int16_t* rows) const;
    void PreparePulse(const EchoFiring& firing, uint32_t decimation);
    void TransmitStage(const EchoFiring& firing);
    void ReceiveStage(const EchoFiring& firing, const ReceiveSetup& setup);
    void ReceiveChannel(uint32_t channel, const EchoFiring& firing, const ReceiveSetup& setup);
    void Output(const EchoFiring& firing, const ReceiveSetup& setup, int16_t* rows) const;

    std::mutex mutex_;  // one receive at a time; the medium changes between receives
    Medium medium_;
    const LinearArray array_;
    const EchoSettings settings_;
    std::unique_ptr<WorkerPool> pool_;
    std::unique_ptr<PulseTable> pulse_;
    // Per scatterer: arrival of the transmit at it (s) and its echo amplitude (counts), for the
    // transmit of `transmitted` (the receives of one transmit share them).
    bool transmitValid_ = false;
    EchoFiring transmitted_;
    std::vector<float> arrival_;
    std::vector<float> amplitude_;
    // Per receive channel: the samples being summed, with room for a pulse on either side.
    std::vector<std::vector<float>> channels_;
    uint32_t padding_ = 0;
};

}  // namespace sim
