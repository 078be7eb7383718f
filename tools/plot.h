// The spectra the firmware captured, drawn by gnuplot: one panel per axis, frequency in Hz on the
// x axis, amplitude in g on the y axis (optionally logarithmic), the largest peaks labelled.
// PNG (pngcairo, 1000 x 900) or, for a name ending in .svg, SVG of the same size.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "outputs.h"

namespace varnek {

inline constexpr unsigned kPlotWidth = 1000, kPlotHeight = 900;

// Draws into `out`, which the caller puts in place; `svg` picks the format. Throws SimError when
// gnuplot is missing or fails, or the picture it left is not whole.
void DrawSpectra(OutputFile &out, bool svg, bool log_scale, const std::string &title,
                 const std::array<std::vector<std::uint32_t>, 3> &axes);

}  // namespace varnek
