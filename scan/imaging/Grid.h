#pragma once

#include <cstdint>
#include <vector>

namespace imaging {

// A rectangular grid of image points: columns across (x), rows down (z), metres.
struct Grid {
    float x0 = 0, dx = 0;
    uint32_t columns = 0;
    float z0 = 0, dz = 0;
    uint32_t rows = 0;
    float X(uint32_t column) const { return x0 + static_cast<float>(column) * dx; }
    float Z(uint32_t row) const { return z0 + static_cast<float>(row) * dz; }
};

// Values on a grid, column after column (each column a contiguous run of rows: the axial lines
// the envelope detection runs along).
struct Image {
    Grid grid;
    std::vector<float> values;
    float& At(uint32_t column, uint32_t row) { return values[column * grid.rows + row]; }
    float At(uint32_t column, uint32_t row) const { return values[column * grid.rows + row]; }
};

}  // namespace imaging
