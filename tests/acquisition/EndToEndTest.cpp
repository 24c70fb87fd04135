// The main job end to end: echoes of a small phantom acquired through the driver's whole path
// (sequencer, front end, DDR4, PCIe DMA, interrupts, callbacks) and beamformed: the wires show
// where they are and the cyst stays dark.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Ostrel.h"
#include "acquisition/Acquisition.h"
#include "acquisition/BMode.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"
#include "sim/config/SimConfig.h"
#include "sim/medium/EchoSynthesis.h"
#include "sim/medium/Phantom.h"

namespace {

constexpr float MM = 1e-3f;
// One resolution cell of the compounded image: a wavelength across, half of one down.
constexpr float CELL_X = 0.31e-3f, CELL_Z = 0.16e-3f;

// Wires at several depths, none above the cyst's depth beside it: a strong point's arc-shaped
// sidelobes bend deeper away from it.
sim::PhantomLayout SmallPhantom() {
    sim::PhantomLayout layout;
    layout.wires = {{14 * MM, 4 * MM},
                    {-8 * MM, 20 * MM},
                    {0 * MM, 24 * MM},
                    {-12 * MM, 26 * MM},
                    {8 * MM, 26 * MM}};
    layout.cystCentre = {6 * MM, 12 * MM};
    layout.cystRadius = 3 * MM;
    layout.xMin = 0 * MM;
    layout.xMax = 12 * MM;
    layout.zMin = 6 * MM;
    layout.zMax = 18 * MM;
    layout.speckleScatterers = 5000;
    layout.speckleReflectivity = 0.05f;
    return layout;
}

struct Pixel {
    float x, z, value;
};

// The brightest pixel, then the brightest 2 mm or more away from those found, and so on.
std::vector<Pixel> BrightestPoints(const imaging::Image& image, size_t count) {
    std::vector<Pixel> found;
    while (found.size() < count) {
        Pixel best{0, 0, -1};
        for (uint32_t c = 0; c < image.grid.columns; ++c) {
            for (uint32_t r = 0; r < image.grid.rows; ++r) {
                const Pixel p{image.grid.X(c), image.grid.Z(r), image.At(c, r)};
                bool near = false;
                for (const Pixel& f : found) near |= std::hypot(p.x - f.x, p.z - f.z) < 2 * MM;
                if (!near && p.value > best.value) best = p;
            }
        }
        found.push_back(best);
    }
    return found;
}

// Mean envelope over the pixels whose distance from `centre` lies in [inner, outer).
float MeanInRing(const imaging::Image& image, sim::Point centre, float inner, float outer) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t c = 0; c < image.grid.columns; ++c) {
        for (uint32_t r = 0; r < image.grid.rows; ++r) {
            const float d = std::hypot(image.grid.X(c) - centre.x, image.grid.Z(r) - centre.z);
            if (d >= inner && d < outer) sum += image.At(c, r), ++n;
        }
    }
    return static_cast<float>(sum / static_cast<double>(n));
}

}  // namespace

TEST(EndToEnd, WiresWhereTheyAreAndTheCystDark) {
    sim::Bus& bus = sim::Bus::Instance();
    bus.Configure(1);
    const sim::PhantomLayout layout = SmallPhantom();
    bus.GetBoard(0).AttachEchoSource(std::make_shared<sim::EchoSynthesis>(
        sim::MakePhantom(layout, sim::PhantomKind::Default, 3)));
    std::unique_ptr<IOstrel> module(GetOstrel(0));
    for (int step = 1; step <= 4; ++step) module->Initialize(step);

    acquisition::SequenceSettings settings;
    settings.angles = 3;
    settings.depth = 28 * MM;
    const acquisition::Sequence sequence = acquisition::PlanSequence(settings);
    acquisition::ProgramFirings(*module, sequence);
    std::vector<int16_t> frames[2];
    const auto result =
        acquisition::Acquire(*module, sequence, 2, [&](uint32_t frame, const int16_t* rows) {
            frames[frame].assign(rows, rows + sequence.FrameBytes() / 2);
        });
    module.reset();
    bus.GetBoard(0).AttachEchoSource(nullptr);
    EXPECT_EQ(result.frames, 2u);
    EXPECT_EQ(result.bytes, 2 * sequence.FrameBytes());
    EXPECT_EQ(result.receiveOverflows + result.transferOverflows, 0u);
    EXPECT_EQ(frames[0], frames[1]);  // the same medium, the same echoes, frame after frame

    const imaging::Image envelope = acquisition::EnvelopeOf(sequence, frames[1].data());
    for (const Pixel& p : BrightestPoints(envelope, layout.wires.size())) {
        bool onWire = false;
        for (const sim::Point& w : layout.wires) {
            onWire |= std::abs(p.x - w.x) <= CELL_X && std::abs(p.z - w.z) <= CELL_Z;
        }
        EXPECT_TRUE(onWire) << "bright point at " << p.x / MM << ", " << p.z / MM << " mm";
    }
    const float inside = MeanInRing(envelope, layout.cystCentre, 0, 0.7f * layout.cystRadius);
    const float around = MeanInRing(envelope, layout.cystCentre, layout.cystRadius + 1 * MM,
                                    layout.cystRadius + 3 * MM);
    EXPECT_LE(20 * std::log10(inside / around), -20.0f) << inside << " vs " << around;
}

// A board configured from outside carries its medium's echoes to every program: the wires of the
// phantom the settings name, with noise that differs from frame to frame and repeats with the
// seed.
TEST(EndToEnd, ConfiguredMediumWithNoiseFrameAfterFrame) {
    auto acquire = [](const std::string& settings) {
        sim::ConfigureFromOutside(nullptr, settings);
        EXPECT_EQ(sim::ConfigurationError(), "");
        std::unique_ptr<IOstrel> module(GetOstrel(0));
        for (int step = 1; step <= 4; ++step) module->Initialize(step);
        acquisition::SequenceSettings plan;
        plan.angles = 1;
        plan.depth = 36 * MM;
        const acquisition::Sequence sequence = acquisition::PlanSequence(plan);
        acquisition::ProgramFirings(*module, sequence);
        std::vector<std::vector<int16_t>> frames(3);
        acquisition::Acquire(*module, sequence, 3, [&](uint32_t frame, const int16_t* rows) {
            frames[frame].assign(rows, rows + sequence.FrameBytes() / 2);
        });
        return std::make_pair(sequence, frames);
    };
    const auto [sequence, frames] = acquire("medium=wires,noise=40,seed=5,pace=fast");
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_NE(frames[1], frames[2]);
    EXPECT_EQ(acquire("medium=wires,noise=40,seed=5").second, frames) << "the same seed";
    EXPECT_NE(acquire("medium=wires,noise=40,seed=6").second[0], frames[0]);

    const sim::PhantomLayout layout = sim::DefaultLayout();
    const imaging::Image envelope = acquisition::EnvelopeOf(sequence, frames[0].data());
    size_t shallow = 0;
    for (const sim::Point& w : layout.wires) shallow += w.z < 34 * MM;
    for (const Pixel& p : BrightestPoints(envelope, shallow)) {
        bool onWire = false;
        for (const sim::Point& w : layout.wires) {
            onWire |= std::abs(p.x - w.x) <= 2 * CELL_X && std::abs(p.z - w.z) <= 2 * CELL_Z;
        }
        EXPECT_TRUE(onWire) << "bright point at " << p.x / MM << ", " << p.z / MM << " mm";
    }
    sim::Bus::Instance().Configure(1);
}
