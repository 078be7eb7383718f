#include "tools/plot.h"

#include <plplot.h>
#include <png.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>

#include "base/errors.h"
#include "base/format.h"
#include "base/lazy_library.h"
#include "board/sensor/measure.h"
#include "tools/run_options.h"

// PLplot's calls by their short names (plinit for c_plinit), and libpng's.
#define PL(fn) VARNEK_LAZY(VARNEK_SONAME_PLPLOT, c_##fn)
#define PNG(fn) VARNEK_LAZY(VARNEK_SONAME_PNG16, fn)

namespace varnek {

namespace {

// A picture is whole when its format's end is there: PNG's IEND chunk, SVG's closing tag.
bool Whole(const std::string &bytes, bool svg) {
  if (svg) {
    const auto end = bytes.find_last_not_of(" \t\r\n");
    return bytes.find("<svg") != std::string::npos && end != std::string::npos && end >= 5 &&
           bytes.compare(end - 5, 6, "</svg>") == 0;
  }
  static const std::string kSignature = "\x89PNG\r\n\x1a\n", kEnd("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  return bytes.size() > kSignature.size() + kEnd.size() && bytes.compare(0, kSignature.size(), kSignature) == 0 &&
         bytes.compare(bytes.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
}

// Into memory, with the fastest compression: the picture is drawn once and read by people.
bool EncodePng(const std::vector<unsigned char> &rgb, std::vector<unsigned char> &png) {
  png_structp p = PNG(png_create_write_struct)(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!p) return false;
  png_infop info = PNG(png_create_info_struct)(p);
  if (!info || setjmp(*PNG(png_set_longjmp_fn)(p, longjmp, sizeof(jmp_buf)))) {
    PNG(png_destroy_write_struct)(&p, &info);
    return false;
  }
  auto append = [](png_structp s, png_bytep data, png_size_t n) {
    auto *out = static_cast<std::vector<unsigned char> *>(PNG(png_get_io_ptr)(s));
    out->insert(out->end(), data, data + n);
  };
  PNG(png_set_write_fn)(p, &png, append, nullptr);
  // Level 1 without a filter: of the filters and strategies measured on the default plot, the
  // fastest to encode (0.81x the sub filter's time) and smaller too (0.89x its size).
  PNG(png_set_compression_level)(p, 1);
  PNG(png_set_filter)(p, 0, PNG_FILTER_NONE);
  const auto header = PNG(png_set_IHDR);
  header(p, info, kPlotWidth, kPlotHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
         PNG_FILTER_TYPE_DEFAULT);
  PNG(png_write_info)(p, info);
  for (unsigned y = 0; y < kPlotHeight; ++y)
    PNG(png_write_row)(p, rgb.data() + static_cast<std::size_t>(y) * kPlotWidth * 3);
  PNG(png_write_end)(p, nullptr);
  PNG(png_destroy_write_struct)(&p, &info);
  return true;
}

// Colour map 0 as the plot uses it.
enum Colour { kWhite, kBlack, kGrid, kAxis0, kSent = kAxis0 + 3, kFlag, kOrder };
constexpr unsigned char kAxisRgb[3][3] = {{0x1f, 0x77, 0xb4}, {0xd6, 0x27, 0x28}, {0x2c, 0xa0, 0x2c}};

void Colours() {
  PL(plscolbg)(255, 255, 255);
  PL(plscol0)(kBlack, 0, 0, 0);
  PL(plscol0)(kGrid, 0xc8, 0xc8, 0xc8);
  for (int a = 0; a < 3; ++a) PL(plscol0)(kAxis0 + a, kAxisRgb[a][0], kAxisRgb[a][1], kAxisRgb[a][2]);
  PL(plscol0)(kSent, 0x55, 0x55, 0x55);
  PL(plscol0)(kFlag, 0xe0, 0x00, 0xe0);
  PL(plscol0)(kOrder, 0x99, 0x99, 0x99);
}

// The panel's geometry on the page, in pixels: each of the three is a third of the height, the
// plot area within it set by the viewport below.
constexpr double kVpX0 = 0.08, kVpX1 = 0.97, kVpY0 = 0.17, kVpY1 = 0.86;
constexpr double kAreaW = kPlotWidth * (kVpX1 - kVpX0), kAreaH = kPlotHeight / 3.0 * (kVpY1 - kVpY0);
// Text at the labels' size (character scale 0.8): its height and the widest character, in pixels,
// as the fonts draw them, with a margin.
constexpr double kLabelScale = 0.8, kCharH = 11, kCharW = 7.5;

// A readable step for an axis to `span`: 1, 2 or 5 times a power of ten, giving 4 to 10 ticks.
double Tick(double span) {
  const double raw = span / 6, p = std::pow(10, std::floor(std::log10(raw))), m = raw / p;
  return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * p;
}

// A peak's frequency, and its order of the running speed where that is known.
std::string PeakText(double hz, std::optional<double> shaft) {
  std::string s = Fixed("%.2f Hz", hz);
  if (!shaft) return s;
  const double order = hz / *shaft;
  return s +
         (std::abs(order - std::round(order)) < 0.03 ? Fixed(" (%.0fx)", std::round(order)) : Fixed(" (%.2fx)", order));
}

double Shown(double counts, bool log_scale) {
  const double g = std::max(counts, log_scale ? 1.0 : 0.0) / measure::kCountsPerG;
  return log_scale ? std::log10(g) : g;
}

}  // namespace

std::array<double, 2> ParsePlotRange(const std::string &text) {
  const std::size_t colon = text.find(':');
  auto number = [&](const std::string &t) {
    const auto v = ParseDecimal(t);
    if (!v) throw SimError("--plot-range '" + text + "': give TO or FROM:TO in Hz, as 500 or 100:400");
    return *v;
  };
  const std::array<double, 2> r =
      colon == std::string::npos ? std::array<double, 2>{0, number(text)}
                                 : std::array<double, 2>{number(text.substr(0, colon)), number(text.substr(colon + 1))};
  if (r[0] < 0 || r[1] > 2560 || r[1] <= r[0])
    throw SimError("--plot-range '" + text + "': the range must lie within 0 to 2560 Hz and end above its start");
  return r;
}

PlotLayout Layout(const PlotData &d) {
  PlotLayout l{};
  l.title = d.title;
  l.subtitle = d.subtitle;
  l.y_label = d.log_scale ? "amplitude (g peak, log)" : "amplitude (g peak)";
  // Across to just above the highest bin that holds a share of the largest value, on a tick.
  std::uint32_t largest = 0;
  for (const auto &a : d.axes) largest = std::max(largest, *std::max_element(a.begin(), a.end()));
  std::size_t last = 1;
  for (const auto &a : d.axes)
    for (std::size_t k = 0; k < a.size(); ++k)
      if (a[k] > 0 && a[k] >= kPlotRangeShare * largest) last = std::max(last, k);
  if (d.range) {
    l.f_from = (*d.range)[0];
    l.f_to = (*d.range)[1];
    l.tick = Tick(l.f_to - l.f_from);
  } else {
    const double edge = std::min(static_cast<double>(last + 1) * measure::kBinHz, 2560.0);
    l.f_from = 0;
    l.tick = Tick(edge);
    l.f_to = std::min(std::ceil(edge / l.tick) * l.tick, 2560.0);
  }
  const double hz_per_px = (l.f_to - l.f_from) / kAreaW;
  for (unsigned a = 0; a < 3; ++a) {
    PlotLayout::Panel &p = l.panels[a];
    const auto &v = d.axes[a];
    double top = d.log_scale ? -4 : 0, bottom = 0;
    for (std::size_t k = 0; k < v.size(); ++k) {
      const double hz = static_cast<double>(k) * measure::kBinHz;
      if (hz < l.f_from || hz > l.f_to) continue;
      top = std::max(top, Shown(v[k], d.log_scale));
      if (d.sent) top = std::max(top, Shown((*d.sent)[a][k], d.log_scale));
      if (d.log_scale) bottom = std::min(bottom, std::floor(Shown(v[k], true)));
      if (v[k] >= 65535) p.saturated.push_back(static_cast<unsigned>(k));
    }
    if (d.sent)
      for (std::size_t k = 0; k < v.size(); ++k)
        if (v[k] != (*d.sent)[a][k]) p.differing.push_back(static_cast<unsigned>(k));
    // Headroom above the highest stem for the labels and the marks.
    p.y_from = bottom;
    p.y_to = d.log_scale ? top + 0.8 : (top > 0 ? top * 1.45 : 1.0);
    const double g_per_px = (p.y_to - p.y_from) / kAreaH;
    const double text_h = kCharH * g_per_px;
    auto box_at = [&](double x, double y, std::size_t chars) {
      return PlotLayout::Box{x, y, x + static_cast<double>(chars) * kCharW * hz_per_px, y + text_h};
    };
    // The key, top right.
    std::size_t key_chars = 6 + (p.saturated.empty() ? 0 : 22);    // "X axis, 3 bins saturated"
    if (d.sent) key_chars = std::max<std::size_t>(key_chars, 30);  // "the sensor sent: 240 differ"
    p.key = {l.f_to - (34 + static_cast<double>(key_chars) * kCharW) * hz_per_px,
             p.y_to - (d.sent ? 2.6 : 1.5) * text_h, l.f_to, p.y_to};
    std::vector<PlotLayout::Box> taken{p.key};
    auto is_free = [&](const PlotLayout::Box &b) {
      return std::none_of(taken.begin(), taken.end(), [&](const auto &t) { return t.overlaps(b); });
    };
    // The running speed's first orders: a dashed line each, named along the top.
    if (d.shaft_hz)
      for (unsigned n = 1; n <= 10 && n * *d.shaft_hz <= l.f_to; ++n) {
        const double hz = n * *d.shaft_hz;
        if (hz < l.f_from) continue;
        const std::string text = std::to_string(n) + "x";
        PlotLayout::Box b = box_at(hz + 3 * hz_per_px, p.y_to - 1.3 * text_h, text.size());
        // A mark whose name would cover the key goes unnamed.
        if (!is_free(b)) {
          p.orders.push_back({"", hz, {hz, b.y0, hz, b.y0}});
          continue;
        }
        taken.push_back(b);
        p.orders.push_back({text, hz, b});
      }
    // The three largest peaks in view, the largest placed first: above its stem, stacked higher
    // or set to its left where that is taken, and left out where nothing fits.
    std::vector<Peak> peaks;
    for (const Peak &pk : FindPeaks(v))
      if (pk.hz >= l.f_from && pk.hz <= l.f_to) peaks.push_back(pk);
    std::sort(peaks.begin(), peaks.end(), [](const Peak &x, const Peak &y) { return x.g > y.g; });
    if (peaks.size() > 3) peaks.resize(3);
    for (const Peak &pk : peaks) {
      const std::string text = PeakText(pk.hz, d.shaft_hz);
      const double stem =
                       std::max(Shown(v[pk.bin], d.log_scale), d.sent ? Shown((*d.sent)[a][pk.bin], d.log_scale) : -9),
                   w = static_cast<double>(text.size()) * kCharW * hz_per_px;
      const double x = static_cast<double>(pk.bin) * measure::kBinHz;
      std::optional<PlotLayout::Box> placed;
      for (double lift = 0.7; !placed && stem + (lift + 1) * text_h <= p.y_to; lift += 1.1)
        for (double left : {x + 4 * hz_per_px, x - 4 * hz_per_px - w}) {
          PlotLayout::Box b = box_at(left, stem + lift * text_h, text.size());
          if (b.x0 < l.f_from || b.x1 > l.f_to) continue;
          if (!is_free(b)) continue;
          placed = b;
          break;
        }
      if (!placed) continue;
      taken.push_back(*placed);
      p.labels.push_back({text, pk.hz, pk.g, *placed});
    }
  }
  return l;
}

namespace {

void Panels(const PlotData &d, const PlotLayout &l) {
  static const char *const kName[3] = {"X axis", "Y axis", "Z axis"};
  for (unsigned a = 0; a < 3; ++a) {
    const PlotLayout::Panel &p = l.panels[a];
    const auto &v = d.axes[a];
    PL(pladv)(a + 1);
    PL(plvpor)(kVpX0, kVpX1, kVpY0, kVpY1);
    PL(plwind)(l.f_from, l.f_to, p.y_from, p.y_to);
    const char *yopt = d.log_scale ? "bcnstlv" : "bcnstv";
    PL(plcol0)(kGrid);
    PL(plbox)("g", l.tick, 0, "g", 0, 0);
    PL(plcol0)(kBlack);
    PL(plschr)(0, 0.9);
    PL(plbox)("bcnst", l.tick, 0, yopt, 0, 0);
    PL(pllab)("frequency (Hz)", l.y_label.c_str(), "");
    if (a == 0) {
      PL(plmtex)("t", 2.2, 0.5, 0.5, l.title.c_str());
      PL(plschr)(0, kLabelScale);
      PL(plmtex)("t", 0.8, 0.5, 0.5, l.subtitle.c_str());
    }
    PL(plschr)(0, kLabelScale);
    // The orders of the running speed, dashed, under the stems.
    PL(plcol0)(kOrder);
    PL(pllsty)(2);
    for (const auto &m : p.orders) {
      PLFLT x[2] = {m.hz, m.hz}, y[2] = {p.y_from, m.box.y0};
      PL(plline)(2, x, y);
    }
    PL(pllsty)(1);
    for (const auto &m : p.orders)
      if (!m.text.empty()) PL(plptex)(m.box.x0, m.box.y0, 1, 0, 0, m.text.c_str());
    // Each bin a stem: the sensor's beside it, thinner, where the readout differs.
    const double beside = (l.f_to - l.f_from) / kAreaW * 3;
    PL(plwidth)(2);
    PL(plcol0)(kAxis0 + static_cast<int>(a));
    for (std::size_t k = 0; k < v.size(); ++k) {
      const double hz = static_cast<double>(k) * measure::kBinHz;
      if (hz < l.f_from || hz > l.f_to) continue;
      PLFLT x[2] = {hz, hz}, y[2] = {p.y_from, Shown(v[k], d.log_scale)};
      PL(plline)(2, x, y);
    }
    PL(plwidth)(1);
    if (d.sent) {
      PL(plcol0)(kSent);
      for (std::size_t k = 0; k < v.size(); ++k) {
        const double hz = static_cast<double>(k) * measure::kBinHz + beside;
        if (hz < l.f_from || hz > l.f_to) continue;
        PLFLT x[2] = {hz, hz}, y[2] = {p.y_from, Shown((*d.sent)[a][k], d.log_scale)};
        PL(plline)(2, x, y);
      }
    }
    // Flags: a saturated bin, and a bin the readout got wrong, each marked above its stem.
    PL(plcol0)(kFlag);
    for (unsigned k : p.differing) {
      if (k * measure::kBinHz < l.f_from || k * measure::kBinHz > l.f_to) continue;
      PLFLT x = k * measure::kBinHz, y = std::max(Shown(v[k], d.log_scale), Shown((*d.sent)[a][k], d.log_scale));
      PL(plpoin)(1, &x, &y, 4);  // a circle
    }
    for (unsigned k : p.saturated) {
      PLFLT x = k * measure::kBinHz, y = Shown(v[k], d.log_scale);
      PL(plpoin)(1, &x, &y, 7);  // a triangle
    }
    // The key: the axis's stroke and name, and the sensor's where it is drawn, a row each.
    const double hz_px = (l.f_to - l.f_from) / kAreaW, row = kCharH * (p.y_to - p.y_from) / kAreaH;
    auto entry = [&](int colour, double y, const std::string &text) {
      PL(plcol0)(colour);
      PLFLT x[2] = {p.key.x0, p.key.x0 + 20 * hz_px}, yy[2] = {y + row * 0.35, y + row * 0.35};
      PL(plwidth)(2);
      PL(plline)(2, x, yy);
      PL(plwidth)(1);
      PL(plcol0)(kBlack);
      PL(plptex)(p.key.x0 + 26 * hz_px, y, 1, 0, 0, text.c_str());
    };
    std::string name = kName[a];
    if (!p.saturated.empty()) name += ", " + std::to_string(p.saturated.size()) + " bins saturated";
    entry(kAxis0 + static_cast<int>(a), p.key.y1 - row * 1.2, name);
    if (d.sent)
      entry(kSent, p.key.y1 - row * 2.3,
            p.differing.empty() ? "the sensor sent"
                                : "the sensor sent: " + std::to_string(p.differing.size()) + " differ");
    PL(plcol0)(kBlack);
    for (const auto &lab : p.labels) PL(plptex)(lab.box.x0, lab.box.y0, 1, 0, 0, lab.text.c_str());
  }
}

// The page on the device chosen, three panels high: what does not depend on the data.
void Open() {
  Colours();
  PL(plssub)(1, 3);
  PL(plinit)();
}

// The panels, the title above them, and the page closed.
void Draw(const PlotData &d) {
  Panels(d, Layout(d));
  PL(plend)();
}

}  // namespace

// PLplot's first use loads its driver, cairo and the fonts, and a PNG's page is opened: done
// here, while the board runs.
Plotter::Plotter(bool svg) : svg_(svg), worker_([this] { work(); }) {}

Plotter::~Plotter() {
  {
    std::lock_guard<std::mutex> lock(m_);
    quit_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void Plotter::work() {
  // Signals are the main thread's to take: the run stops between slices, and keeps its outputs.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  try {
    prepare_and_draw();
  } catch (const SimError &e) {  // PLplot or libpng could not be loaded: the run says so when it plots
    std::lock_guard<std::mutex> lock(m_);
    error_ = e.what();
    done_ = true;
    cv_.notify_all();
  }
}

void Plotter::prepare_and_draw() {
  {
    std::vector<unsigned char> scratch(64 * 32 * 3, 255);
    PL(plsdev)("memcairo");
    PL(plsmem)(64, 32, scratch.data());
    PL(plinit)();
    PL(pladv)(0);
    PL(plvpor)(0, 1, 0, 1);
    PL(plwind)(0, 1, 0, 1);
    PL(plptex)(0.5, 0.5, 1, 0, 0.5, "0 Hz");
    PL(plend)();
  }
  std::vector<unsigned char> rgb;
  if (!svg_) {
    rgb.assign(static_cast<std::size_t>(kPlotWidth) * kPlotHeight * 3, 255);
    PL(plsdev)("memcairo");
    PL(plsmem)(kPlotWidth, kPlotHeight, rgb.data());
    Open();
  }
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [this] { return quit_ || job_; });
  if (!job_) {
    if (!svg_) PL(plend)();
    return;
  }
  Job &j = *job_;
  if (svg_) {
    // PLplot's own SVG driver writes text as text, which every viewer renders.
    PL(plsdev)("svg");
    PL(plsfnam)(("/proc/self/fd/" + std::to_string(j.fd)).c_str());
    PL(plspage)(0, 0, kPlotWidth, kPlotHeight, 0, 0);
    Open();
    Draw(j.data);
    j.ok = true;
  } else {
    Draw(j.data);
    j.ok = EncodePng(rgb, j.png);
  }
  done_ = true;
  lock.unlock();
  cv_.notify_all();
}

void Plotter::draw(OutputFile &out, const PlotData &data) {
  std::unique_lock<std::mutex> lock(m_);
  job_ = Job{data, out.fd(), {}, false};
  cv_.notify_all();
  cv_.wait(lock, [this] { return done_; });
  if (!error_.empty()) throw SimError(out.path() + ": cannot draw the plot: " + error_);
  bool written = job_->ok;
  for (std::size_t off = 0; written && off < job_->png.size();) {
    const ssize_t n = write(out.fd(), job_->png.data() + off, job_->png.size() - off);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    off += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  if (!written || !Whole(out.read_back(), svg_))
    throw SimError(out.path() + ": cannot write the plot: it could not be drawn whole (is the disk full?)");
}

}  // namespace varnek
