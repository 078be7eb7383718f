// The spectra the firmware captured, drawn by gnuplot: one panel per axis, frequency in Hz on the
// x axis, amplitude in g on the y axis (optionally logarithmic), the largest peaks labelled.
// PNG (pngcairo, 1000 x 900) or, for a name ending in .svg, SVG of the same size.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varnek {

inline constexpr unsigned kPlotWidth = 1000, kPlotHeight = 900;

// Draws into `path` (a temporary file the caller puts in place); `svg` picks the format. Throws
// SimError when gnuplot is missing or fails.
void DrawSpectra(const std::string &path, bool svg, bool log_scale, const std::string &title,
                 const std::array<std::vector<std::uint32_t>, 3> &axes);

}  // namespace varnek
