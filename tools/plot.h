// The spectra the firmware captured: one panel per axis, frequency in Hz on the
// x axis, amplitude in g on the y axis (optionally logarithmic), the largest peaks labelled.
// PNG (1000 x 900) or, for a name ending in .svg, SVG of the same size.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/outputs.h"

namespace varnek {

inline constexpr unsigned kPlotWidth = 1000, kPlotHeight = 900;

// Drawn in the process with PLplot (its cairo drivers), on a thread of its own that loads the
// driver and the fonts while the board runs; the PNG is encoded here, quickly.
class Plotter {
 public:
  Plotter();
  ~Plotter();
  Plotter(const Plotter &) = delete;
  Plotter &operator=(const Plotter &) = delete;

  // Draws into `out`, which the caller puts in place; `svg` picks the format. Throws SimError
  // when the picture could not be written whole. Once only.
  void draw(OutputFile &out, bool svg, bool log_scale, const std::string &title,
            const std::array<std::vector<std::uint32_t>, 3> &axes);

 private:
  struct Job {
    bool svg, log_scale;
    std::string title;
    std::array<std::vector<std::uint32_t>, 3> axes;
    int fd;
    std::vector<unsigned char> png;
    bool ok;
  };
  void work();

  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Job> job_;
  bool quit_ = false, done_ = false;
  std::thread worker_;  // last: it starts once the rest is there
};

}  // namespace varnek
