#pragma once

// A sequence: the firings that make one frame, and what each programs into the board.
//
// The module transmits on 128 elements and receives 32 channels per firing. A transmitted wave
// (a plane wave at an angle, a wave focused on a point, a wave diverging from a virtual source
// behind the array) is fired once for every group of 32 elements that receives it: a plane or
// diverging wave four times (receive origins 0, 32, 64, 96), a focused line once (the 32
// elements around it). Planning computes the delays, apertures and receive length; programming
// writes them through the driver and reads back what the board actually applies (delays and
// frequency are quantised to the TX clock), from which the waves' times are computed.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ostrel/scan/Export.h"

class IOstrel;

namespace ostrel::scan {

constexpr uint32_t ELEMENTS = 128;
constexpr uint32_t CHANNELS = 32;  // receive channels of one firing
constexpr uint32_t ROW_BYTES = CHANNELS * sizeof(int16_t);

struct Probe {
    uint32_t elements = ELEMENTS;
    float pitch = 0.3e-3f;          // metres between element centres
    float elementWidth = 0.27e-3f;  // metres: the pitch less the kerf
    float elementHeight = 5e-3f;    // metres, in elevation
    // Lateral position of element e's centre; 0 lies in the middle of the array.
    float ElementX(uint32_t e) const {
        return (static_cast<float>(e) - static_cast<float>(elements - 1) / 2.0f) * pitch;
    }
};

enum class WaveKind { Plane, Focused, Diverging };

struct SequenceSettings {
    WaveKind kind = WaveKind::Plane;
    // Plane and diverging waves: `angles` steering angles spread evenly over +-maxAngle degrees.
    uint32_t angles = 5;
    float maxAngle = 10.0f;
    // Focused lines: `lines` across the array, focused at `focus` metres (0: half the depth),
    // transmitted by the elements within focus / fNumber around the line.
    uint32_t lines = 64;
    float focus = 0.0f;
    float fNumber = 2.0f;
    // Diverging waves: the virtual source lies this far behind the array (metres; 0: half the
    // array's width), on the line through the array's centre at the steering angle.
    float sourceDistance = 0.0f;

    float depth = 42e-3f;    // metres imaged
    float frequency = 5e6f;  // Hz of the transmit burst
    uint32_t halfPeriods = 2;
    float speedOfSound = 1540.0f;
    float sampleRate = 32.5e6f;  // Hz of the front end's samples
    Probe probe;
    // The receive gain (time-gain compensation): one value per microsecond from the trigger, from
    // 0 (40 dB of attenuation) to 1 (none), at most 1022 of them; the last is held to the end of
    // the receive. Empty: a ramp from 0.5 at the trigger to 1 at the deepest echo.
    std::vector<float> tgc;
};

// One transmitted wave. Its time is when its wavefront passes the origin (0, 0), in seconds
// after the trigger; before programming from the requested delays, after it from the applied.
struct Wave {
    WaveKind kind = WaveKind::Plane;
    float angle = 0.0f;              // plane: steering (rad, positive towards +x)
    float sourceX = 0, sourceZ = 0;  // focused: the focus; diverging: the virtual source
    float time = 0.0f;
    uint32_t txOrigin = 0, txSize = 0;  // the transmitting elements
};

struct Firing {
    uint32_t wave = 0;                 // index of the wave it transmits
    uint32_t rxOrigin = 0;             // the 32 elements from here receive
    std::vector<float> delays;         // requested, per element, seconds after the trigger
    std::vector<float> appliedDelays;  // as the TX chips hold them (empty until programmed)

    // The element whose echoes channel r carries: the receive multiplexer joins front-end input
    // r to the elements r, r + 32, r + 64, r + 96, and the aperture switches in the one of them
    // that lies in [rxOrigin, rxOrigin + 32).
    uint32_t ElementOfChannel(uint32_t r) const {
        return rxOrigin + (r + CHANNELS - rxOrigin % CHANNELS) % CHANNELS;
    }
};

struct Sequence {
    SequenceSettings settings;
    std::vector<Wave> waves;
    std::vector<Firing> firings;  // one receive each, in frame order
    uint32_t samples = 0;         // per receive, a multiple of 64 (whole DDR4 pages)
    uint32_t rxStart = 0;         // front-end samples from the trigger to sample 0 (RX_START)
    // What the board applies once programmed (0 before): the pulser's frequency and half periods.
    float appliedFrequency = 0.0f;
    uint32_t appliedHalfPeriods = 0;

    bool Programmed() const { return appliedFrequency > 0; }
    uint64_t ReceiveBytes() const { return uint64_t{samples} * ROW_BYTES; }
    uint64_t FrameBytes() const { return ReceiveBytes() * firings.size(); }
    size_t FrameValues() const { return FrameBytes() / sizeof(int16_t); }
    // Seconds from the start of an echo to its burst's centre of energy.
    OSTREL_SCAN_EXPORT float PulseLag() const;
};

// std::invalid_argument for settings the board cannot run.
OSTREL_SCAN_EXPORT Sequence PlanSequence(const SequenceSettings& settings);

// The shortest trigger period, in sequencer ticks (microseconds), that lets the receive a trigger
// starts end before the next trigger.
OSTREL_SCAN_EXPORT uint32_t ShortestTriggerPeriod(const Sequence& sequence);
// std::invalid_argument, with both times, for a trigger period shorter than the receive.
OSTREL_SCAN_EXPORT void CheckTriggerPeriod(const Sequence& sequence, uint32_t triggerPeriod);

// Programs every firing (delays, pulse, apertures, the identity receive map 0, the settings' TGC
// curve or one that makes up for the attenuation with depth), records the delays and frequency the
// driver reports as applied, and recomputes the waves' times from them. The driver's exceptions
// pass through.
OSTREL_SCAN_EXPORT void ProgramSequence(IOstrel& module, Sequence& sequence);

// Seconds after the trigger at which the wavefront of `wave` passes the origin, fitted to the
// transmit delays of its elements (least squares over the aperture).
OSTREL_SCAN_EXPORT float WaveTime(const Wave& wave, const std::vector<float>& delays,
                                  const SequenceSettings& settings);

}  // namespace ostrel::scan
