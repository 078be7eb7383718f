// The spectra the firmware captured: one panel per axis, frequency in Hz across, a sine's peak
// amplitude in g up (optionally logarithmic). The frequency axis ends just above the energy, the
// largest peaks are labelled at their interpolated frequency (and order, where the running speed
// is known) without overlapping, the running speed's orders are marked, saturated bins flagged,
// and where the readout differs from what the sensor sent, the sensor's values stand beside the
// firmware's. PNG (1000 x 900) or, for a name ending in .svg, SVG of the same size with its text
// as text.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/sensor/measure.h"
#include "tools/outputs.h"

namespace varnek {

inline constexpr unsigned kPlotWidth = 1000, kPlotHeight = 900;

struct PlotData {
  std::string title, subtitle;
  std::array<std::vector<std::uint32_t>, 3> axes;
  std::optional<std::array<Spectrum, 3>> sent;  // drawn beside the firmware's, where they differ
  std::optional<double> shaft_hz;               // the running speed, where the machine is known
  std::optional<std::array<double, 2>> range;   // Hz, as --plot-range gives it
  bool log_scale = false;
};

// What the plot draws, decided before any drawing: the tests read it.
struct PlotLayout {
  struct Box {
    double x0, y0, x1, y1;  // in the panel's world units (Hz, g or log10 g)
    bool overlaps(const Box &o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  };
  struct Label {
    std::string text;
    double hz, g;  // the interpolated peak it names
    Box box;
  };
  struct Mark {  // an order of the running speed
    std::string text;
    double hz;
    Box box;
  };
  struct Panel {
    double y_from, y_to;
    std::vector<Label> labels;
    std::vector<Mark> orders;
    std::vector<unsigned> saturated;  // bins at 65535
    std::vector<unsigned> differing;  // bins where the firmware's value is not the one sent
    Box key;
  };
  double f_from, f_to, tick;
  std::string title, subtitle, y_label;
  std::array<Panel, 3> panels;
};

// The share of the largest value a bin must hold for the frequency axis to reach it.
inline constexpr double kPlotRangeShare = 0.01;
PlotLayout Layout(const PlotData &d);

// "TO" or "FROM:TO", in Hz, within 0 to 2560.
std::array<double, 2> ParsePlotRange(const std::string &text);

// Drawn in the process with PLplot (its memory cairo driver for PNG, its SVG driver), on a thread
// of its own that loads the driver and the fonts while the board runs; the PNG is encoded here.
class Plotter {
 public:
  // `svg`: the picture is an SVG; otherwise a PNG, whose page is opened before the data comes.
  explicit Plotter(bool svg);
  ~Plotter();
  Plotter(const Plotter &) = delete;
  Plotter &operator=(const Plotter &) = delete;

  // Draws into `out`, which the caller puts in place. Throws SimError when the picture could not
  // be written whole. Once only.
  void draw(OutputFile &out, const PlotData &data);

 private:
  struct Job {
    PlotData data;
    int fd;
    std::vector<unsigned char> png;
    bool ok;
  };
  void work();
  void prepare_and_draw();

  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Job> job_;
  std::string error_;  // why the worker could not draw
  const bool svg_;
  bool quit_ = false, done_ = false;
  std::thread worker_;  // last: it starts once the rest is there
};

}  // namespace varnek
