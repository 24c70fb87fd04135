// The beamformer on echoes of simulated media (the board model's echo synthesis): the default
// phantom's wires where they are and its cyst dark, a point's lateral width set by the receive
// F-number, and focused and diverging waves that put a point where it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Echoes.h"
#include "imaging/Beamformer.h"
#include "sim/medium/Phantom.h"

namespace {

using imaging::Grid;
using imaging::Image;

constexpr float MM = 1e-3f;
constexpr float WAVELENGTH = 1540.0f / echoes::FREQUENCY;

// 0.1 mm pixels over the array's width and 42 mm deep.
const Grid FULL{-19 * MM, 0.1f * MM, 381, 0.0f, 0.1f * MM, 421};

struct Pixel {
    float x, z, value;
};

// The brightest pixel, then the brightest 2 mm or more away from those found, and so on.
std::vector<Pixel> BrightestPoints(const Image& image, size_t count) {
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
float MeanInRing(const Image& image, sim::Point centre, float inner, float outer) {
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

sim::Medium OnePoint(float x, float z) {
    sim::Medium medium;
    medium.scatterers.push_back({x, z, 1.0f});
    return medium;
}

}  // namespace

// Five plane waves over +-10 degrees, compounded: every wire is one of the six brightest spots
// and lies within 0.3 mm of it; the cyst is 20 dB or more below the speckle around it.
TEST(Phantom, WiresWhereTheyAreAndTheCystDark) {
    const sim::PhantomLayout layout = sim::DefaultLayout();
    std::vector<imaging::Transmit> waves;
    for (float degrees : {-10.0f, -5.0f, 0.0f, 5.0f, 10.0f}) {
        waves.push_back(echoes::PlaneWave(degrees));
    }
    const auto shots =
        echoes::Record(sim::MakePhantom(layout, sim::PhantomKind::Default, 1), waves, 42 * MM);
    const Image envelope = imaging::BeamformEnvelope(shots, echoes::ProbeGeometry(), FULL);

    for (const Pixel& p : BrightestPoints(envelope, layout.wires.size())) {
        float nearest = 1.0f;
        for (const sim::Point& w : layout.wires) {
            nearest = std::min(nearest, std::hypot(p.x - w.x, p.z - w.z));
        }
        EXPECT_LE(nearest, 0.3f * MM) << "bright spot at " << p.x / MM << ", " << p.z / MM;
    }
    const float inside = MeanInRing(envelope, layout.cystCentre, 0, 0.7f * layout.cystRadius);
    const float around = MeanInRing(envelope, layout.cystCentre, layout.cystRadius + 1 * MM,
                                    layout.cystRadius + 3 * MM);
    EXPECT_LE(20 * std::log10(inside / around), -20.0f) << inside << " vs " << around;
}

// Lateral -6 dB width of one point's image under a plane wave (no transmit focus: the receive
// aperture alone sets it): the width of the window's main lobe times lambda F#, 2.0 for the
// Hann window and 1.21 for the boxcar, whatever the F-number.
TEST(Phantom, LateralWidthFollowsTheFNumber) {
    struct Case {
        imaging::Window window;
        float fNumber, lobe;
    };
    const auto shots = echoes::Record(OnePoint(0, 20 * MM), {echoes::PlaneWave(0)}, 24 * MM);
    const Grid grid{-3 * MM, 0.02f * MM, 301, 19 * MM, 0.05f * MM, 41};
    for (const Case c :
         {Case{imaging::Window::Hann, 1.0f, 2.0f}, Case{imaging::Window::Hann, 2.0f, 2.0f},
          Case{imaging::Window::Boxcar, 1.5f, 1.21f}}) {
        const Image image = imaging::BeamformEnvelope(shots, echoes::ProbeGeometry(), grid,
                                                      {c.fNumber, c.window, 0});
        std::vector<float> profile(grid.columns, 0.0f);  // the brightest of each column
        for (uint32_t col = 0; col < grid.columns; ++col) {
            for (uint32_t r = 0; r < grid.rows; ++r) {
                profile[col] = std::max(profile[col], image.At(col, r));
            }
        }
        const float peak = *std::max_element(profile.begin(), profile.end());
        const auto above =
            std::count_if(profile.begin(), profile.end(), [&](float v) { return v >= peak / 2; });
        const float width = static_cast<float>(above) * grid.dx;
        EXPECT_NEAR(width / (WAVELENGTH * c.fNumber), c.lobe, 0.15f * c.lobe)
            << "F# " << c.fNumber << ": " << width / MM << " mm";
    }
}

// A wave focused in front of the point, one focused behind it and one diverging from a virtual
// source behind the array each put the point where it is.
TEST(Phantom, FocusedAndDivergingWavesPutAPointWhereItIs) {
    struct Case {
        imaging::Transmit transmit;
        sim::Point point;
    };
    const Grid grid{-8 * MM, 0.1f * MM, 161, 5 * MM, 0.1f * MM, 351};
    for (const Case& c : {Case{echoes::Focused(0, 20 * MM), {1 * MM, 30 * MM}},
                          Case{echoes::Focused(0, 20 * MM), {-0.5f * MM, 12 * MM}},
                          Case{echoes::Diverging(2 * MM, -10 * MM), {-4 * MM, 25 * MM}}}) {
        const auto shots = echoes::Record(OnePoint(c.point.x, c.point.z), {c.transmit}, 40 * MM);
        const Image image = imaging::BeamformEnvelope(shots, echoes::ProbeGeometry(), grid);
        const Pixel p = BrightestPoints(image, 1)[0];
        EXPECT_LE(std::hypot(p.x - c.point.x, p.z - c.point.z), 0.3f * MM)
            << "point at " << c.point.x / MM << ", " << c.point.z / MM << " mm imaged at "
            << p.x / MM << ", " << p.z / MM;
    }
}
