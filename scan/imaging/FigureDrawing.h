#pragma once

// The parts of the B-mode figure, drawn with Cairo at the places of its layout.

#include <cairo.h>

#include <string>

#include "imaging/Display.h"
#include "imaging/Figure.h"

namespace imaging {

// The grey picture, each pixel `scale` figure pixels square, unsmoothed.
void DrawImage(cairo_t* cairo, const Picture& picture, const FigureLayout& layout, uint32_t scale);
// A frame round the image, ticks and labels in millimetres (lateral below, depth on the left)
// and the axis titles.
void DrawAxes(cairo_t* cairo, const FigureLayout& layout);
// The grey-scale bar, white at 0 dB (top row) to black at -dynamicRange (bottom row), with its
// ticks in dB.
void DrawBar(cairo_t* cairo, const FigureLayout& layout, float dynamicRange);
// The title line, centred above the image.
void DrawTitle(cairo_t* cairo, const FigureLayout& layout, const std::string& title);

}  // namespace imaging
