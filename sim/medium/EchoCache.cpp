/*
 * Serves echo receives, synthesising one only when the firing's kept copy no longer matches. Fill
 * decodes the firing from the board, Receive clears unconnected elements, and Lookup reuses or
 * synthesises under one mutex, which also covers changes of medium, the caching switch and the
 * counters. Noise is added to the caller's copy, so the kept rows stay free of it.
 */
#include "sim/medium/EchoCache.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim/medium/EchoSynthesis.h"

namespace sim {

namespace {

// What the cache keeps at most; a sequence beyond it has its later receives synthesised each time.
constexpr size_t CACHE_BYTES = size_t{512} << 20;

// The receive's timing and channel map; the entry and the firing number do not shape it.
bool SameReceive(const ReceiveSetup& a, const ReceiveSetup& b) {
    return a.length == b.length && a.rxStart == b.rxStart && a.decimation == b.decimation &&
           a.map == b.map;
}

// The magnitude is taken in int, where that of -32768 still fits.
float Strongest(const std::vector<int16_t>& rows) {
    int strongest = 0;
    for (int16_t s : rows) strongest = std::max(strongest, std::abs(static_cast<int>(s)));
    return static_cast<float>(strongest);
}

}  // namespace

EchoCache::EchoCache(std::shared_ptr<EchoSynthesis> synthesis, NoiseSettings noise,
                     uint32_t elements)
    : synthesis_(std::move(synthesis)),
      noise_(noise),
      frameNoise_(noise.seed),
      elements_(std::min(elements, LinearArray::ELEMENTS)) {}

EchoCache::~EchoCache() = default;

void EchoCache::Fill(const BoardModel& board, const ReceiveSetup& setup, int16_t* rows) {
    // Test patterns bypass the cache: no noise is added here and the receive number does not
    // advance.
    if (setup.testPatterns) {
        FillReceive(setup, rows);
        return;
    }
    Receive(ReadEchoFiring(board, setup.firing), setup, rows);
}

void EchoCache::Receive(EchoFiring firing, const ReceiveSetup& setup, int16_t* rows) {
    // Cleared before the lookup, so aperture bits of unconnected elements cannot cause a mismatch.
    for (uint32_t e = elements_; e < LinearArray::ELEMENTS; ++e) {
        firing.txAperture.reset(e);
        firing.rxAperture.reset(e);
    }
    std::lock_guard lock(mutex_);
    // The reference points into entries_ or scratch_, so it is good only while the lock is held.
    const Entry& entry = Lookup(firing, setup);
    std::copy(entry.rows.begin(), entry.rows.end(), rows);
    const uint64_t receive = receives_++;
    if (!noise_.belowStrongest) return;
    // 20 dB below a strongest sample of 1000 gives a sigma of 100; a silent receive gives 0.
    const float sigma = entry.strongest * std::pow(10.0f, -*noise_.belowStrongest / 20.0f);
    frameNoise_.Add(receive, sigma, rows, entry.rows.size());
}

// The firing's kept receive when nothing that shapes it changed; otherwise a fresh synthesis,
// kept while the cache has room.
const EchoCache::Entry& EchoCache::Lookup(const EchoFiring& firing, const ReceiveSetup& setup) {
    const auto found = entries_.find(setup.firing);
    if (caching_ && found != entries_.end() && found->second.firing == firing &&
        SameReceive(found->second.setup, setup)) {
        ++reuses_;
        return found->second;
    }
    const size_t bytes = size_t{setup.length} * RECEIVE_CHANNELS * sizeof(int16_t);
    Entry* entry = &scratch_;
    // The stale entry gives back its bytes first, so that its replacement is not charged on top of
    // it.
    if (found != entries_.end()) {
        bytes_ -= found->second.rows.size() * sizeof(int16_t);
        entries_.erase(found);
    }
    if (caching_ && bytes_ + bytes <= CACHE_BYTES) {
        entry = &entries_[setup.firing];
        bytes_ += bytes;
    }
    entry->firing = firing;
    entry->setup = setup;
    entry->rows.resize(bytes / sizeof(int16_t));
    synthesis_->Synthesize(firing, setup, entry->rows.data());
    entry->strongest = Strongest(entry->rows);
    ++syntheses_;
    return *entry;
}

// Changing the medium and emptying the cache under one lock keeps a receive from reusing echoes of
// the old medium.
void EchoCache::SetMedium(Medium medium) {
    std::lock_guard lock(mutex_);
    synthesis_->SetMedium(std::move(medium));
    entries_.clear();
    bytes_ = 0;
}

void EchoCache::SetCaching(bool caching) {
    std::lock_guard lock(mutex_);
    caching_ = caching;
    entries_.clear();
    bytes_ = 0;
}

uint64_t EchoCache::Syntheses() const {
    std::lock_guard lock(mutex_);
    return syntheses_;
}

uint64_t EchoCache::Reuses() const {
    std::lock_guard lock(mutex_);
    return reuses_;
}

}  // namespace sim
