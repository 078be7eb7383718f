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
#include "board/sensor/measure.h"

namespace varnek {

namespace {

// The three highest local maxima of an axis, by bin.
std::vector<std::size_t> Peaks(const std::vector<std::uint32_t> &a) {
  std::vector<std::size_t> bins;
  for (std::size_t k = 1; k + 1 < a.size(); ++k)
    if (a[k] > a[k - 1] && a[k] >= a[k + 1] && a[k] > 0) bins.push_back(k);
  std::sort(bins.begin(), bins.end(), [&](std::size_t x, std::size_t y) { return a[x] > a[y]; });
  if (bins.size() > 3) bins.resize(3);
  return bins;
}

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
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!p) return false;
  png_infop info = png_create_info_struct(p);
  if (!info || setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return false;
  }
  png_set_write_fn(
      p, &png,
      [](png_structp s, png_bytep data, png_size_t n) {
        auto *out = static_cast<std::vector<unsigned char> *>(png_get_io_ptr(s));
        out->insert(out->end(), data, data + n);
      },
      nullptr);
  png_set_compression_level(p, 1);
  png_set_filter(p, 0, PNG_FILTER_SUB);
  png_set_IHDR(p, info, kPlotWidth, kPlotHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  for (unsigned y = 0; y < kPlotHeight; ++y)
    png_write_row(p, rgb.data() + static_cast<std::size_t>(y) * kPlotWidth * 3);
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return true;
}

// Colour map 0 as the plot uses it.
enum Colour { kWhite, kBlack, kGrid, kAxis0 };
constexpr unsigned char kAxisRgb[3][3] = {{0x1f, 0x77, 0xb4}, {0xd6, 0x27, 0x28}, {0x2c, 0xa0, 0x2c}};

void Colours() {
  plscolbg(255, 255, 255);
  plscol0(kBlack, 0, 0, 0);
  plscol0(kGrid, 0xc8, 0xc8, 0xc8);
  for (int a = 0; a < 3; ++a) plscol0(kAxis0 + a, kAxisRgb[a][0], kAxisRgb[a][1], kAxisRgb[a][2]);
}

void Panels(bool log_scale, const std::string &title, const std::array<std::vector<std::uint32_t>, 3> &axes) {
  static const char *const kName[3] = {"X axis", "Y axis", "Z axis"};
  const double fmax = 255 * measure::kBinHz;
  for (unsigned a = 0; a < 3; ++a) {
    const auto &v = axes[a];
    std::vector<double> g(v.size());
    for (std::size_t k = 0; k < v.size(); ++k) {
      const double amp = std::max<double>(v[k], log_scale ? 1.0 : 0.0) / measure::kCountsPerG;
      g[k] = log_scale ? std::log10(amp) : amp;
    }
    const double top = *std::max_element(g.begin(), g.end());
    const double bottom = log_scale ? std::floor(*std::min_element(g.begin(), g.end())) : 0.0;
    const double ymax = log_scale ? top + 0.35 : (top > 0 ? top * 1.1 : 1.0);  // room for the labels
    pladv(a + 1);
    plvpor(0.08, 0.97, 0.17, 0.86);
    plwind(0, fmax, bottom, ymax);
    const char *yopt = log_scale ? "bcnstlv" : "bcnstv";
    plcol0(kGrid);
    plbox("g", 0, 0, "g", 0, 0);
    plcol0(kBlack);
    plschr(0, 0.9);
    plbox("bcnst", 0, 0, yopt, 0, 0);
    pllab("frequency (Hz)", "amplitude (g)", a == 0 ? title.c_str() : "");
    plcol0(kAxis0 + static_cast<int>(a));
    plwidth(2);
    for (std::size_t k = 0; k < g.size(); ++k) {
      PLFLT x[2] = {k * measure::kBinHz, k * measure::kBinHz}, y[2] = {bottom, g[k]};
      plline(2, x, y);
    }
    // The key: the axis's name and a stroke of its colour, top right.
    const double key_y = bottom + (ymax - bottom) * 0.92;
    PLFLT kx[2] = {fmax * 0.945, fmax * 0.99}, ky[2] = {key_y, key_y};
    plline(2, kx, ky);
    plwidth(1);
    plcol0(kBlack);
    plptex(fmax * 0.935, key_y - (ymax - bottom) * 0.02, 1, 0, 1.0, kName[a]);
    plschr(0, 0.8);
    plcol0(kBlack);
    for (std::size_t k : Peaks(v)) {
      const std::string label = std::to_string(static_cast<int>(std::lround(k * measure::kBinHz))) + " Hz";
      plptex(k * measure::kBinHz + fmax * 0.008, g[k] + (ymax - bottom) * 0.03, 1, 0, 0, label.c_str());
    }
  }
}

// The whole picture on the device chosen: three panels under the title.
void Page(bool log_scale, const std::string &title, const std::array<std::vector<std::uint32_t>, 3> &axes) {
  Colours();
  plssub(1, 3);
  plinit();
  Panels(log_scale, title, axes);
  plend();
}

}  // namespace

// PLplot's first use loads its driver, cairo and the fonts: done here, while the board runs.
Plotter::Plotter() : worker_([this] { work(); }) {}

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
  {
    std::vector<unsigned char> scratch(64 * 32 * 3, 255);
    plsdev("memcairo");
    plsmem(64, 32, scratch.data());
    plinit();
    pladv(0);
    plvpor(0, 1, 0, 1);
    plwind(0, 1, 0, 1);
    plptex(0.5, 0.5, 1, 0, 0.5, "0 Hz");
    plend();
  }
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [this] { return quit_ || job_; });
  if (!job_) return;
  Job &j = *job_;
  if (j.svg) {
    plsdev("svgcairo");
    plsfnam(("/proc/self/fd/" + std::to_string(j.fd)).c_str());
    plspage(0, 0, kPlotWidth, kPlotHeight, 0, 0);
    Page(j.log_scale, j.title, j.axes);
    j.ok = true;
  } else {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(kPlotWidth) * kPlotHeight * 3, 255);
    plsdev("memcairo");
    plsmem(kPlotWidth, kPlotHeight, rgb.data());
    Page(j.log_scale, j.title, j.axes);
    j.ok = EncodePng(rgb, j.png);
  }
  done_ = true;
  lock.unlock();
  cv_.notify_all();
}

void Plotter::draw(OutputFile &out, bool svg, bool log_scale, const std::string &title,
                   const std::array<std::vector<std::uint32_t>, 3> &axes) {
  std::unique_lock<std::mutex> lock(m_);
  job_ = Job{svg, log_scale, title, axes, out.fd(), {}, false};
  cv_.notify_all();
  cv_.wait(lock, [this] { return done_; });
  bool written = job_->ok;
  for (std::size_t off = 0; written && off < job_->png.size();) {
    const ssize_t n = write(out.fd(), job_->png.data() + off, job_->png.size() - off);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    off += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  if (!written || !Whole(out.read_back(), svg))
    throw SimError(out.path() + ": cannot write the plot: it could not be drawn whole (is the disk full?)");
}

}  // namespace varnek
