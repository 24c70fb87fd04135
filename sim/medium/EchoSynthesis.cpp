/*
 * Turns one firing and one receive window into rows of int16 samples. Fill reads the firing from
 * the board and hands it to Synthesize, which readies the pulse, reruns the transmit stage only
 * when the cached one does not match, runs the receive stage, and lets Output apply the gain and
 * round. The mutex is held from the first check to the last row, because the pulse, the transmit
 * results and the channel buffers carry over from one receive to the next.
 */
#include "sim/medium/EchoSynthesis.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "sim/medium/PulseTable.h"
#include "sim/medium/WorkerPool.h"

namespace sim {

namespace {

constexpr uint32_t CHANNELS = 32;  // receive channels of one receive
// The FPGA steps the TGC curve one word per microsecond from the trigger: word 1 (after the
// leading word) at 0, then on to the last word loaded (the trailing word), which it holds.
constexpr float TGC_STEP = 1e-6f;
constexpr float TGC_RANGE_DB = 40.0f;  // code 3000: 40 dB of attenuation; code 0: none
constexpr float TGC_FULL_CODE = 3000.0f;

uint32_t ThreadCount(uint32_t requested) {
    if (requested > 0) return requested;
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
    return std::max(1u, std::thread::hardware_concurrency());
}

float TgcGain(const EchoFiring& firing, float time) {
    if (!firing.tgcEnabled || firing.tgcCount < 2) return 1.0f;
    // At 2.5 us the position is 3.5, halfway between words 3 and 4. Times before the trigger are
    // held at word 1.
    const float position = 1.0f + std::max(0.0f, time) / TGC_STEP;
    const uint32_t last = firing.tgcCount - 1;
    float code;
    // Holding from the last word on also keeps word + 1 in the other branch within the loaded
    // words.
    if (position >= static_cast<float>(last)) {
        code = static_cast<int16_t>(firing.tgcWords[last]);
    } else {
        const auto word = static_cast<uint32_t>(position);
        const float fraction = position - static_cast<float>(word);
        const float a = static_cast<int16_t>(firing.tgcWords[word]);
        const float b = static_cast<int16_t>(firing.tgcWords[word + 1]);
        code = a + (b - a) * fraction;
    }
    // Code 1500 means -20 dB, a gain of 10^(-20/20) = 0.1.
    return std::pow(10.0f, -TGC_RANGE_DB * code / TGC_FULL_CODE / 20.0f);
}

int16_t Saturate(float value) {
    const float rounded = std::nearbyint(value);
    // The clamp precedes the cast because converting a float outside int16's range is undefined;
    // 40000 becomes 32767.
    return static_cast<int16_t>(std::clamp(rounded, -32768.0f, 32767.0f));
}

}  // namespace

EchoSynthesis::EchoSynthesis(Medium medium, LinearArray array, EchoSettings settings)
    : medium_(std::move(medium)),
      array_(array),
      settings_(settings),
      pool_(std::make_unique<WorkerPool>(ThreadCount(settings.threads))),
      channels_(CHANNELS) {}

// Defaulted here, where WorkerPool and PulseTable are complete types, as unique_ptr needs to
// delete them.
EchoSynthesis::~EchoSynthesis() = default;

void EchoSynthesis::SetMedium(Medium medium) {
    std::lock_guard lock(mutex_);
    medium_ = std::move(medium);
    // The cached arrivals and amplitudes belong to the old medium, and a repeat of the same
    // transmit would otherwise reuse them.
    transmitValid_ = false;
}

void EchoSynthesis::Fill(const BoardModel& board, const ReceiveSetup& setup, int16_t* rows) {
    if (setup.testPatterns) {
        FillReceive(setup, rows);
        return;
    }
    Synthesize(ReadEchoFiring(board, setup.firing), setup, rows);
}

void EchoSynthesis::Synthesize(const EchoFiring& firing, const ReceiveSetup& setup, int16_t* rows) {
    std::lock_guard lock(mutex_);
    const bool transmits = firing.txClock > 0 && firing.frequency > 0 && firing.txAperture.any();
    // Returning here leaves the cached transmit valid for the next firing that matches it.
    if (!transmits || setup.length == 0) {
        Clear(setup, rows);
        return;
    }
    PreparePulse(firing, std::max(setup.decimation, 1u));
    if (!SameTransmit(firing)) {
        TransmitStage(firing);
        transmitted_ = firing;
        transmitValid_ = true;
    }
    ReceiveStage(firing, setup);
    Output(firing, setup, rows);
}

// The transmit field depends on the delays, the aperture and the pulse frequency only.
bool EchoSynthesis::SameTransmit(const EchoFiring& firing) const {
    return transmitValid_ && transmitted_.txDelay == firing.txDelay &&
           transmitted_.txAperture == firing.txAperture &&
           transmitted_.frequency == firing.frequency;
}

void EchoSynthesis::Clear(const ReceiveSetup& setup, int16_t* rows) const {
    std::fill(rows, rows + static_cast<size_t>(setup.length) * CHANNELS, int16_t{0});
}

// The pulse table changes only with the pulse settings or the output rate.
void EchoSynthesis::PreparePulse(const EchoFiring& firing, uint32_t decimation) {
    const PulseShape shape{firing.frequency, firing.halfPeriods, firing.invert,
                           settings_.sampleRate / static_cast<float>(decimation)};
    if (!pulse_ || !(pulse_->Shape() == shape))
        pulse_ = std::make_unique<PulseTable>(shape, array_);
}

void EchoSynthesis::Output(const EchoFiring& firing, const ReceiveSetup& setup,
                           int16_t* rows) const {
    const uint32_t decimation = std::max(setup.decimation, 1u);
    for (uint32_t i = 0; i < setup.length; ++i) {
        // With rxStart 0 and decimation 2 at 32.5 MHz, row 325 is ADC sample 650, at 20 us.
        const float time = static_cast<float>(setup.rxStart + static_cast<double>(i) * decimation) /
                           settings_.sampleRate;
        const float gain = TgcGain(firing, time);
        int16_t* row = rows + static_cast<size_t>(i) * CHANNELS;
        for (uint32_t r = 0; r < CHANNELS; ++r) {
            // The first output sample sits padding_ places into the channel buffer.
            row[r] = Saturate(channels_[r][padding_ + i] * gain);
        }
    }
}

}  // namespace sim
