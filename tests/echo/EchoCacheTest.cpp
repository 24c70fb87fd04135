// The echo cache hands out a firing's receive again while nothing that shapes it changed, and each
// receive gets noise of its own: different from frame to frame, the same for the same seed.
#include <cmath>
#include <functional>
#include <memory>

#include "EchoFixture.h"
#include "sim/medium/EchoCache.h"

namespace {

class EchoCacheTest : public EchoTest {
protected:
    // Uses the same array and settings as the fixture's Run, so that a cache's rows can be
    // compared with Run's sample for sample.
    std::shared_ptr<sim::EchoSynthesis> Synthesis(const sim::Medium& medium) const {
        return std::make_shared<sim::EchoSynthesis>(medium, sim::LinearArray{},
                                                    sim::EchoSettings{32.5e6f, 10000.0f, 2});
    }
    std::vector<int16_t> Receive(sim::EchoCache& cache) {
        // Filled with 0x5A5A (23130) rather than zeros, so that a sample left unwritten cannot
        // pass for silence.
        std::vector<int16_t> rows(static_cast<size_t>(setup.length) * 32, int16_t{0x5A5A});
        cache.Receive(firing, setup, rows.data());
        return rows;
    }
    // Standard deviation of a - b.
    static double Deviation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
        double sum = 0, squares = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const double d = a[i] - b[i];
            sum += d;
            squares += d * d;
        }
        const double n = static_cast<double>(a.size());
        // Mean square less squared mean, so a constant offset between the two drops out:
        // differences of 1 and 3 give sqrt(10 / 2 - 2 * 2) = 1.
        return std::sqrt(squares / n - (sum / n) * (sum / n));
    }
    static int Strongest(const std::vector<int16_t>& rows) {
        int strongest = 0;
        // Widened to int first, because the magnitude of -32768 does not fit in an int16_t.
        for (int16_t s : rows) strongest = std::max(strongest, std::abs(static_cast<int>(s)));
        return strongest;
    }

    sim::Medium medium = OnePoint(0.0f, 15e-3f);
};

}  // namespace

TEST_F(EchoCacheTest, ReusesAReceiveUntilWhatShapesItChanges) {
    sim::EchoCache cache(Synthesis(medium));
    const std::vector<int16_t> first = Receive(cache);
    EXPECT_EQ(first, Run(medium));
    EXPECT_EQ(Receive(cache), first);
    EXPECT_EQ(cache.Syntheses(), 1u);
    EXPECT_EQ(cache.Reuses(), 1u);

    // Each change edits the fixture's own firing or setup and is not undone, so the cases add up
    // and their order matters: each one is judged against the receive just before it.
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"a transmit delay", [this] { firing.txDelay[40] = 1e-6f; }},
        {"the transmit aperture", [this] { firing.txAperture.reset(3); }},
        {"the pulse", [this] { firing.halfPeriods = 4; }},
        {"the receive aperture", [this] { firing.rxAperture.set(100); }},
        {"the TGC curve",
         [this] {
             firing.tgcEnabled = true;
             firing.tgcCount = 3;
             firing.tgcWords[1] = 1500;
         }},
        {"the receive start", [this] { setup.rxStart = 200; }},
        {"the channel map", [this] { std::swap(setup.map[0], setup.map[1]); }},
    };
    // Is 1 here; the seven changes below take it to 8, the new firing number to 9 and the new
    // medium to 10.
    uint64_t syntheses = cache.Syntheses();
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.change();
        // Run builds a synthesis of its own from the same firing and setup, so it gives the
        // expected rows without touching the cache's counters.
        EXPECT_EQ(Receive(cache), Run(medium)) << "a fresh synthesis";
        EXPECT_EQ(cache.Syntheses(), ++syntheses);
        Receive(cache);
        EXPECT_EQ(cache.Syntheses(), syntheses) << "kept again";
    }
    // Another firing number has its own place; a new medium empties the cache.
    setup.firing = 1;
    // Only the firing number differs from the last receive, and that alone costs a synthesis.
    Receive(cache);
    EXPECT_EQ(cache.Syntheses(), ++syntheses);
    const sim::Medium deeper = OnePoint(0.0f, 20e-3f);
    cache.SetMedium(deeper);
    EXPECT_EQ(Receive(cache), Run(deeper));
    EXPECT_EQ(cache.Syntheses(), ++syntheses);
}

TEST_F(EchoCacheTest, NoiseDiffersFromFrameToFrameAndRepeatsWithTheSeed) {
    const std::vector<int16_t> clean = Run(medium);
    sim::EchoCache noisy(Synthesis(medium), {20.0f, 11});
    std::vector<std::vector<int16_t>> frames;
    for (int i = 0; i < 16; ++i) frames.push_back(Receive(noisy));
    EXPECT_NE(frames[0], frames[1]);
    // 20 dB in amplitude is a factor of 10^(20 / 20) = 10, hence 0.1 of the peak.
    const double sigma = Strongest(clean) * 0.1;  // 20 dB below the strongest echo
    EXPECT_NEAR(Deviation(frames[0], clean), sigma, 0.1 * sigma);
    // Averaging lowers it: frames are independent.
    std::vector<int16_t> mean(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
        double sum = 0;
        for (const auto& f : frames) sum += f[i];
        mean[i] = static_cast<int16_t>(std::lround(sum / static_cast<double>(frames.size())));
    }
    // The mean of 16 independent frames has its noise divided by sqrt(16) = 4. Noise repeated from
    // frame to frame would stay near sigma and fail here.
    EXPECT_NEAR(Deviation(mean, clean), sigma / 4, 0.15 * sigma / 4);

    sim::EchoCache again(Synthesis(medium), {20.0f, 11});
    // The noise depends on the seed and on how many receives the cache has handed out, so a new
    // cache must be read in the same order to match frames 0 and 1.
    EXPECT_EQ(Receive(again), frames[0]);
    EXPECT_EQ(Receive(again), frames[1]);
    sim::EchoCache otherSeed(Synthesis(medium), {20.0f, 12});
    EXPECT_NE(Receive(otherSeed), frames[0]);
}

// A probe of 64 elements on channels 0..63: the others neither transmit nor receive.
TEST_F(EchoCacheTest, ElementsBeyondTheProbeAreNotConnected) {
    sim::EchoCache probe(Synthesis(medium), {}, 64);
    firing.rxAperture.reset();
    for (uint32_t e = 64; e < 96; ++e) firing.rxAperture.set(e);
    const std::vector<int16_t> silent = Receive(probe);
    EXPECT_EQ(Strongest(silent), 0);
    // Elements 32..63 lie on the probe and share the 32 inputs with 64..95, so the echo heard now
    // comes from them alone.
    for (uint32_t e = 32; e < 64; ++e) firing.rxAperture.set(e);
    EXPECT_GT(Strongest(Receive(probe)), 100);
}
