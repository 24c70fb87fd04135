#pragma once

// The echoes of a static medium depend only on what shapes a receive: the firing's transmit
// (delays, aperture, pulse, TX clock), its receive aperture and TGC, and the receive's timing
// and channel map. The cache keeps each firing's synthesised receive and hands out a copy while
// those are unchanged, with the receive's own noise added; a new medium empties it. Receives of
// a firing that change every time (another map or length per entry) are synthesised each time.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sim/board/ReceiveData.h"
#include "sim/bus/SimExport.h"
#include "sim/medium/EchoFiring.h"
#include "sim/medium/FrameNoise.h"

namespace sim {

class EchoSynthesis;
struct Medium;

struct NoiseSettings {
    std::optional<float> belowStrongest;  // dB below the receive's strongest echo; none: off
    uint32_t seed = 1;
};

class SIM_EXPORT EchoCache : public EchoSource {
public:
    // Elements from `elements` on are not connected: they neither transmit nor receive.
    EchoCache(std::shared_ptr<EchoSynthesis> synthesis, NoiseSettings noise = {},
              uint32_t elements = LinearArray::ELEMENTS);
    ~EchoCache() override;

    void Fill(const BoardModel& board, const ReceiveSetup& setup, int16_t* rows) override;
    // The receive for `firing` as given, from the cache when it holds it.
    void Receive(EchoFiring firing, const ReceiveSetup& setup, int16_t* rows);

    void SetMedium(Medium medium);  // empties the cache
    // Off: every receive is synthesised afresh (what the cache saves, for measurements).
    void SetCaching(bool caching);
    uint64_t Syntheses() const;  // receives synthesised
    uint64_t Reuses() const;     // receives served from the cache
    EchoSynthesis& Synthesis() { return *synthesis_; }

private:
    struct Entry {
        EchoFiring firing;
        ReceiveSetup setup;
        std::vector<int16_t> rows;
        float strongest = 0;  // largest |sample|
    };
    const Entry& Lookup(const EchoFiring& firing, const ReceiveSetup& setup);

    std::shared_ptr<EchoSynthesis> synthesis_;
    const NoiseSettings noise_;
    const FrameNoise frameNoise_;
    const uint32_t elements_;
    mutable std::mutex mutex_;  // one receive at a time, as the board makes them
    std::unordered_map<uint32_t, Entry> entries_;
    Entry scratch_;     // a receive too large to keep
    size_t bytes_ = 0;  // kept in entries_
    bool caching_ = true;
    uint64_t receives_ = 0;
    uint64_t syntheses_ = 0;
    uint64_t reuses_ = 0;
};

}  // namespace sim
