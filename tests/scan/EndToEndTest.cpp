// The main job end to end: echoes of a small phantom acquired through the driver's whole path
// (sequencer, front end, DDR4, PCIe DMA, interrupts, callbacks) by a session, described as a
// recording and beamformed from it: the wires show where they are and the cyst stays dark. This
// holds only if the recording's times (the waves' delays from the applied transmit delays, the
// initial time from the receive start and the pulse) are right.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Ostrel.h"
#include "ostrel/scan/BMode.h"
#include "ostrel/scan/Recording.h"
#include "ostrel/scan/Session.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"
#include "sim/config/SimConfig.h"
#include "sim/medium/EchoSynthesis.h"
#include "sim/medium/Phantom.h"

namespace {

using namespace ostrel::scan;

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

float X(const BModeImage& image, uint32_t c) {
    return image.x0 + static_cast<float>(c) * image.pixel;
}
float Z(const BModeImage& image, uint32_t r) {
    return image.z0 + static_cast<float>(r) * image.pixel;
}
float At(const BModeImage& image, uint32_t c, uint32_t r) {
    return image.envelope[size_t{r} * image.width + c];
}

// The brightest pixel, then the brightest 2 mm or more away from those found, and so on.
std::vector<Pixel> BrightestPoints(const BModeImage& image, size_t count) {
    std::vector<Pixel> found;
    while (found.size() < count) {
        Pixel best{0, 0, -1};
        for (uint32_t c = 0; c < image.width; ++c) {
            for (uint32_t r = 0; r < image.height; ++r) {
                const Pixel p{X(image, c), Z(image, r), At(image, c, r)};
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
float MeanInRing(const BModeImage& image, sim::Point centre, float inner, float outer) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t c = 0; c < image.width; ++c) {
        for (uint32_t r = 0; r < image.height; ++r) {
            const float d = std::hypot(X(image, c) - centre.x, Z(image, r) - centre.z);
            if (d >= inner && d < outer) sum += At(image, c, r), ++n;
        }
    }
    return static_cast<float>(sum / static_cast<double>(n));
}

// Frames of a sequence over `layout`, acquired through a session; the recording and the frames.
struct Acquired {
    Sequence sequence;
    std::vector<std::vector<int16_t>> frames;
    uint64_t overflows = 0;  // receive and transfer
};

// `frames` frames of the sequence from board 0, brought up, programmed and run by a session.
Acquired AcquireFrames(const SequenceSettings& settings, uint32_t frames) {
    std::unique_ptr<IOstrel> module(GetOstrel(0));
    for (int step = 1; step <= 4; ++step) module->Initialize(step);
    Acquired acquired{PlanSequence(settings), {}};
    ProgramSequence(*module, acquired.sequence);
    Session session(*module, acquired.sequence);
    session.Start();
    while (acquired.frames.size() < frames) {
        std::optional<Frame> frame = session.Next(std::chrono::seconds(60));
        if (!frame) break;
        acquired.frames.push_back(std::move(frame->rows));
    }
    acquired.overflows = session.Stats().receiveOverflows + session.Stats().transferOverflows;
    session.Stop();
    EXPECT_EQ(acquired.frames.size(), frames);
    return acquired;
}

Acquired Acquire(const sim::PhantomLayout& layout, sim::PhantomKind kind,
                 const SequenceSettings& settings, uint32_t frames) {
    sim::Bus& bus = sim::Bus::Instance();
    bus.Configure(1);
    bus.GetBoard(0).AttachEchoSource(
        std::make_shared<sim::EchoSynthesis>(sim::MakePhantom(layout, kind, 3)));
    Acquired acquired = AcquireFrames(settings, frames);
    EXPECT_EQ(acquired.overflows, 0u);
    bus.GetBoard(0).AttachEchoSource(nullptr);
    return acquired;
}

BModeImage Image(const Acquired& acquired) {
    BModeSettings settings;
    settings.pixel = 0.05e-3f;
    settings.depth = acquired.sequence.settings.depth;
    return FormBMode(Describe(acquired.sequence, 100),
                     AssembleWaves(acquired.sequence, acquired.frames.back().data()), settings);
}

void ExpectWiresWhereTheyAre(const BModeImage& image, const std::vector<sim::Point>& wires,
                             float cellX, float cellZ) {
    for (const Pixel& p : BrightestPoints(image, wires.size())) {
        bool onWire = false;
        for (const sim::Point& w : wires)
            onWire |= std::abs(p.x - w.x) <= cellX && std::abs(p.z - w.z) <= cellZ;
        EXPECT_TRUE(onWire) << "bright point at " << p.x / MM << ", " << p.z / MM << " mm";
    }
}

}  // namespace

TEST(EndToEnd, WiresWhereTheyAreAndTheCystDark) {
    const sim::PhantomLayout layout = SmallPhantom();
    SequenceSettings settings;
    settings.angles = 3;
    settings.depth = 28 * MM;
    const Acquired acquired = Acquire(layout, sim::PhantomKind::Default, settings, 2);
    ASSERT_EQ(acquired.frames.size(), 2u);
    EXPECT_EQ(acquired.frames[0], acquired.frames[1]);  // the same medium, the same echoes

    const BModeImage image = Image(acquired);
    ExpectWiresWhereTheyAre(image, layout.wires, CELL_X, CELL_Z);
    const float inside = MeanInRing(image, layout.cystCentre, 0, 0.7f * layout.cystRadius);
    const float around = MeanInRing(image, layout.cystCentre, layout.cystRadius + 1 * MM,
                                    layout.cystRadius + 3 * MM);
    EXPECT_LE(20 * std::log10(inside / around), -20.0f) << inside << " vs " << around;
}

// Focused lines and steered diverging waves image the wires where they are too: their waves'
// times (focus reached, virtual source left) are right.
TEST(EndToEnd, FocusedAndDivergingWavesFindTheWires) {
    sim::PhantomLayout layout = SmallPhantom();
    layout.wires = {{-6 * MM, 10 * MM}, {0 * MM, 15 * MM}, {6 * MM, 20 * MM}};
    SequenceSettings focused;
    focused.kind = WaveKind::Focused;
    focused.lines = 128;
    focused.focus = 15 * MM;
    focused.depth = 24 * MM;
    SequenceSettings diverging;
    diverging.kind = WaveKind::Diverging;
    diverging.angles = 3;
    diverging.maxAngle = 15;
    diverging.depth = 24 * MM;
    // Focused lines lie a pitch apart: the lateral cell is a line's width.
    const struct {
        SequenceSettings settings;
        float cellX;
    } cases[] = {{focused, 0.31e-3f}, {diverging, CELL_X}};
    for (const auto& c : cases) {
        const Acquired acquired = Acquire(layout, sim::PhantomKind::Wires, c.settings, 1);
        ASSERT_EQ(acquired.frames.size(), 1u);
        ExpectWiresWhereTheyAre(Image(acquired), layout.wires, c.cellX, CELL_Z);
    }
}

// A board configured from outside carries its medium's echoes to every program: the wires of the
// phantom the settings name, with noise that differs from frame to frame and repeats with the
// seed.
TEST(EndToEnd, ConfiguredMediumWithNoiseFrameAfterFrame) {
    SequenceSettings settings;
    settings.angles = 1;
    settings.depth = 36 * MM;
    auto acquire = [&](const std::string& simSettings) {
        sim::ConfigureFromOutside(nullptr, simSettings);
        EXPECT_EQ(sim::ConfigurationError(), "");
        return AcquireFrames(settings, 3);
    };
    const Acquired noisy = acquire("medium=wires,noise=40,seed=5,pace=fast");
    ASSERT_EQ(noisy.frames.size(), 3u);
    EXPECT_NE(noisy.frames[0], noisy.frames[1]);
    EXPECT_NE(noisy.frames[1], noisy.frames[2]);
    EXPECT_EQ(acquire("medium=wires,noise=40,seed=5,pace=fast").frames, noisy.frames)
        << "the same seed";
    EXPECT_NE(acquire("medium=wires,noise=40,seed=6,pace=fast").frames[0], noisy.frames[0]);

    const sim::PhantomLayout layout = sim::DefaultLayout();
    std::vector<sim::Point> shallow;
    for (const sim::Point& w : layout.wires)
        if (w.z < 34 * MM) shallow.push_back(w);
    ExpectWiresWhereTheyAre(Image(noisy), shallow, 2 * CELL_X, 2 * CELL_Z);
    sim::Bus::Instance().Configure(1);
}
