/*
 * Builds a medium from a layout: fixed wires first, then random speckle with a hole where the cyst
 * lies. MakePhantom selects the parts by exclusion, so Default, being neither Cyst nor Wires, gets
 * both. Sound speed and attenuation keep the defaults of Medium.
 */
#include "sim/medium/Phantom.h"

#include <random>

namespace sim {

namespace {

constexpr float MM = 1e-3f;

bool InCyst(const PhantomLayout& layout, float x, float z) {
    const float dx = x - layout.cystCentre.x;
    const float dz = z - layout.cystCentre.z;
    // Compares squares to avoid a root; a point exactly on the rim is outside, and a radius of 0
    // excludes nothing.
    return dx * dx + dz * dz < layout.cystRadius * layout.cystRadius;
}

void AddSpeckle(const PhantomLayout& layout, uint32_t seed, std::vector<Scatterer>& scatterers) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> x(layout.xMin, layout.xMax);
    std::uniform_real_distribution<float> z(layout.zMin, layout.zMax);
    std::normal_distribution<float> amplitude(0.0f, layout.speckleReflectivity);
    for (uint32_t i = 0; i < layout.speckleScatterers; ++i) {
        // Braces evaluate left to right, which fixes the order of the draws and so the result for
        // a seed. All three are drawn before the cyst test, so moving the cyst leaves the other
        // scatterers unchanged.
        const Scatterer scatterer{x(random), z(random), amplitude(random)};
        if (!InCyst(layout, scatterer.x, scatterer.z)) scatterers.push_back(scatterer);
    }
}

}  // namespace

PhantomLayout DefaultLayout() {
    PhantomLayout layout;
    for (float depth : {8.0f, 16.0f, 24.0f, 32.0f}) layout.wires.push_back({-8 * MM, depth * MM});
    layout.wires.push_back({4 * MM, 32 * MM});
    layout.wires.push_back({12 * MM, 32 * MM});
    layout.cystCentre = {6 * MM, 16 * MM};
    layout.cystRadius = 5 * MM;
    layout.xMin = -18 * MM;
    layout.xMax = 18 * MM;
    layout.zMin = 2 * MM;
    layout.zMax = 40 * MM;
    // About 35 scatterers per square millimetre: several per resolution cell, so the speckle is
    // fully developed.
    layout.speckleScatterers = 48000;
    layout.speckleReflectivity = 0.05f;
    return layout;
}

Medium MakePhantom(const PhantomLayout& layout, PhantomKind kind, uint32_t seed) {
    Medium medium;
    if (kind != PhantomKind::Cyst) {
        for (const Point& wire : layout.wires) {
            medium.scatterers.push_back({wire.x, wire.z, layout.wireReflectivity});
        }
    }
    if (kind != PhantomKind::Wires) AddSpeckle(layout, seed, medium.scatterers);
    return medium;
}

}  // namespace sim
