#pragma once

// Test phantoms for the simulated medium: wire targets (strong point reflectors) at several
// depths and an anechoic cyst (a disc with no scatterers) in speckle (many weak scatterers of
// random amplitude), the objects a lab images to check resolution and contrast.

#include <cstdint>
#include <vector>

#include "sim/medium/Medium.h"
#include "sim/bus/SimExport.h"

namespace sim {

struct Point {
    float x;
    float z;
};

struct PhantomLayout {
    std::vector<Point> wires;  // metres
    float wireReflectivity = 3.0f;
    Point cystCentre{};
    float cystRadius = 0.0f;
    // The speckle fills this rectangle (metres), apart from the cyst.
    float xMin = 0, xMax = 0, zMin = 0, zMax = 0;
    uint32_t speckleScatterers = 0;
    float speckleReflectivity = 0.0f;  // standard deviation of the speckle amplitudes
};

// The default phantom: six wires (a column of four at x = -8 mm, 8 to 32 mm deep, and two more
// at 32 mm), a cyst of 5 mm radius at (6 mm, 16 mm), speckle from 2 to 40 mm deep across 36 mm.
SIM_EXPORT PhantomLayout DefaultLayout();

enum class PhantomKind { Default, Wires, Cyst };

// The medium of a phantom: wires and speckle with the cyst (Default), wires only, or speckle with
// the cyst only. The speckle is drawn from `seed`: the same seed gives the same medium.
SIM_EXPORT Medium MakePhantom(const PhantomLayout& layout, PhantomKind kind, uint32_t seed);

}  // namespace sim
