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

// gnuplot, started when the run starts so that its own start-up overlaps the run; it waits for
// the script on its input and sends the picture on its output.
class Plotter {
 public:
  Plotter();
  ~Plotter();
  Plotter(const Plotter &) = delete;
  Plotter &operator=(const Plotter &) = delete;

  // Draws into `out`, which the caller puts in place; `svg` picks the format. Throws SimError
  // when gnuplot is missing or fails, or the picture it left is not whole. Once only.
  void draw(OutputFile &out, bool svg, bool log_scale, const std::string &title,
            const std::array<std::vector<std::uint32_t>, 3> &axes);

 private:
  void stop();
  int pid_ = -1;
  int in_ = -1, out_ = -1;  // gnuplot's input and output, our ends
  int status_ = 0;
};

}  // namespace varnek
