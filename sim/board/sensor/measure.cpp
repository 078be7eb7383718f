#include "board/sensor/measure.h"

#include <fftw3.h>
#include <samplerate.h>
#include <sndfile.h>

#include <sys/stat.h>
#include <algorithm>
#include <cmath>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>

#include "base/errors.h"
#include "base/lazy_library.h"
#include "board/sensor/csv_rows.h"

#define FFTW(fn) VARNEK_LAZY(VARNEK_SONAME_FFTW3, fn)
#define SF(fn) VARNEK_LAZY(VARNEK_SONAME_SNDFILE, fn)
#define SRC(fn) VARNEK_LAZY(VARNEK_SONAME_SAMPLERATE, fn)

namespace varnek {

using namespace measure;

Measurement Measure(const Recording &r) {
  Measurement m{};
  std::vector<double> window(kBlock);
  double sum = 0;
  for (std::size_t n = 0; n < kBlock; ++n) {  // periodic Hann: a tone on a bin centre leaks into its neighbours only
    window[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / kBlock);
    sum += window[n];
  }
  std::unique_ptr<double, decltype(&fftw_free)> in(FFTW(fftw_alloc_real)(kBlock), FFTW(fftw_free));
  std::unique_ptr<fftw_complex, decltype(&fftw_free)> out(FFTW(fftw_alloc_complex)(kBlock / 2 + 1), FFTW(fftw_free));
  const fftw_plan plan = FFTW(fftw_plan_dft_r2c_1d)(static_cast<int>(kBlock), in.get(), out.get(), FFTW_ESTIMATE);
  static const char *const kAxis[3] = {"X", "Y", "Z"};
  for (unsigned axis = 0; axis < 3; ++axis) {
    const auto &x = r.axes[axis];
    double peak = 0;
    for (std::size_t i = 0; i < kSamples; ++i) peak = std::max(peak, std::fabs(x[i]));
    if (peak > kRangeG) {
      std::ostringstream s;
      s << "sensor: the recording saturates the +/-8 g range on " << kAxis[axis] << " (peak " << peak << " g)";
      m.notes.push_back(s.str());
    }
    std::array<double, 256> amplitude{};
    for (std::size_t b = 0; b < kBlocks; ++b) {
      for (std::size_t n = 0; n < kBlock; ++n)
        in.get()[n] = std::clamp(x[b * kBlock + n], -kRangeG, kRangeG) * window[n];
      FFTW(fftw_execute)(plan);
      for (std::size_t k = 0; k < 256; ++k) {
        const double mag = std::hypot(out.get()[k][0], out.get()[k][1]) / sum;
        amplitude[k] += (k == 0 ? mag : 2 * mag) / kBlocks;
      }
    }
    bool clipped = false;
    for (std::size_t k = 0; k < 256; ++k) {
      const double counts = std::round(amplitude[k] * kCountsPerG);
      clipped |= counts > 65535;
      // Written so that no value, a NaN included, reaches the conversion out of range.
      m.spectra[axis][k] = counts >= 0 && counts <= 65535 ? static_cast<std::uint16_t>(counts)
                           : counts > 65535               ? 65535
                                                          : 0;
    }
    if (clipped)
      m.notes.push_back(std::string("sensor: ") + kAxis[axis] + " spectrum saturated at 65535 counts (6.5535 g)");
  }
  FFTW(fftw_destroy_plan)(plan);
  return m;
}

// A sine d bins from bin k gives, through a Hann window, amplitudes in the ratio (1 + d) / (2 - d)
// at bins k + 1 and k (0 <= d <= 1/2), and bin k holds sinc(d) / (1 - d^2) of its amplitude.
std::vector<Peak> FindPeaks(std::span<const std::uint32_t> a) {
  std::vector<Peak> peaks;
  for (std::size_t k = 1; k + 1 < a.size(); ++k) {
    if (!(a[k] > a[k - 1] && a[k] >= a[k + 1])) continue;
    const bool right = a[k + 1] >= a[k - 1];
    const double ratio = static_cast<double>(right ? a[k + 1] : a[k - 1]) / a[k];
    const double d = std::clamp((2 * ratio - 1) / (ratio + 1), 0.0, 0.5);
    const double x = std::numbers::pi * d;
    const double gain = d == 0 ? 1 : std::sin(x) / x / (1 - d * d);
    peaks.push_back({k, (static_cast<double>(k) + (right ? d : -d)) * kBinHz, a[k] / gain / kCountsPerG});
  }
  return peaks;
}

namespace {

// The bounds on a recording, each checked before what it bounds is read.
constexpr std::uintmax_t kMaxBytes = 256u << 20;  // 256 MiB of file
constexpr std::size_t kMaxSamples = 10'000'000;   // per axis
constexpr double kMinRate = 1, kMaxRate = 1e6;    // Hz
constexpr double kMaxSeconds = 3600;
constexpr double kMaxG = 1000;  // far beyond any sensor: a broken file
// Each step of a CSV's t column within 1 % of the mean step: a recorder's clock jitters far less,
// and a file with repeated, missing or reordered rows is caught.
constexpr double kStepTolerance = 0.01;
// The capture uses the first 0.4 s; resampling takes that and a margin for the filter's reach.
constexpr double kNeededSeconds = static_cast<double>(kSamples) / kSampleRate + 0.25;

// Four numbers separated by commas, each taken whole (a NaN or an infinity among them too, so that
// the check after names it).
bool Fields(const std::string &line, double (&v)[4]) {
  const char *p = line.c_str();
  for (int k = 0; k < 4; ++k) {
    char *end = nullptr;
    if (*p == ' ' || *p == '\t' || *p == '\0') return false;
    v[k] = std::strtod(p, &end);
    if (end == p) return false;
    p = end;
    if (k < 3 && *p++ != ',') return false;
  }
  return *p == '\0';
}

std::string Number(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

void CheckRate(const std::string &path, double rate) {
  if (!(rate >= kMinRate && rate <= kMaxRate))
    throw SimError(path + ": sample rate " + Number(rate) + " Hz, outside the " + Number(kMinRate) + " Hz to " +
                   Number(kMaxRate / 1e6) + " MHz a recording may have");
}

void CheckLength(const std::string &path, std::size_t samples, double rate) {
  if (samples > kMaxSamples)
    throw SimError(path + ": more samples than a recording may have (" + std::to_string(kMaxSamples / 1'000'000) +
                   " million per axis)");
  if (static_cast<double>(samples) / rate > kMaxSeconds)
    throw SimError(path + ": longer than a recording may be (" + Number(kMaxSeconds) + " s)");
}

void CheckSample(const std::string &path, double g, const std::string &where) {
  if (std::isnan(g)) throw SimError(path + ": " + where + " is not a number (NaN)");
  if (!(std::fabs(g) <= kMaxG))
    throw SimError(path + ": " + where + " is " + Number(g) + " g, beyond the +/-" + Number(kMaxG) +
                   " g a recording may hold");
}

// Converts every axis from `rate` to the sensor's rate, as far as a capture needs.
void Resample(Recording &r, double rate) {
  const auto needed = static_cast<std::size_t>(std::ceil(kNeededSeconds * rate));
  for (auto &a : r.axes)
    if (a.size() > needed) a.resize(needed);
  if (std::fabs(rate - kSampleRate) < 1e-9) return;
  const double ratio = kSampleRate / rate;
  for (auto &a : r.axes) {
    std::vector<float> in(a.begin(), a.end()),
        out(static_cast<std::size_t>(static_cast<double>(a.size()) * ratio) + 16);
    SRC_DATA d{};
    d.data_in = in.data();
    d.data_out = out.data();
    d.input_frames = static_cast<long>(in.size());
    d.output_frames = static_cast<long>(out.size());
    d.src_ratio = ratio;
    if (const int err = SRC(src_simple)(&d, SRC_SINC_BEST_QUALITY, 1); err != 0)
      throw SimError(r.source + ": cannot convert its sample rate: " + SRC(src_strerror)(err));
    a.assign(out.begin(), out.begin() + d.output_frames_gen);
  }
}

Recording LoadCsv(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw SimError(path + ": cannot open the recording");
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Recording r;
  r.source = path;
  std::vector<double> times;
  static const char *const kAxis[3] = {"x", "y", "z"};
  ForEachCsvRow(text, "t,x,y,z", [&](unsigned number, std::string_view row) {
    double v[4];
    if (!Fields(std::string(row), v))
      throw SimError(path + " line " + std::to_string(number) + ": expected t,x,y,z (seconds and g)");
    if (!std::isfinite(v[0])) throw SimError(path + " line " + std::to_string(number) + ": t is not a finite number");
    if (!times.empty() && !(v[0] > times.back()))
      throw SimError(path + " line " + std::to_string(number) + ": t " + Number(v[0]) +
                     " s does not follow the row before (" + Number(times.back()) + " s); t must increase");
    for (unsigned a = 0; a < 3; ++a) CheckSample(path + " line " + std::to_string(number), v[a + 1], kAxis[a]);
    if (times.size() == kMaxSamples) CheckLength(path, kMaxSamples + 1, kMaxRate);
    times.push_back(v[0]);
    for (unsigned a = 0; a < 3; ++a) r.axes[a].push_back(v[a + 1]);
  });
  if (times.size() < 2) throw SimError(path + ": a recording needs at least two samples in time order");
  const double step = (times.back() - times.front()) / static_cast<double>(times.size() - 1);
  CheckRate(path, 1 / step);
  CheckLength(path, times.size(), 1 / step);
  for (std::size_t i = 1; i < times.size(); ++i)
    if (std::fabs((times[i] - times[i - 1]) - step) > kStepTolerance * step)
      throw SimError(path + ": the t column is not evenly spaced: the step before row " + std::to_string(i + 1) +
                     " is " + Number(times[i] - times[i - 1]) + " s, the mean " + Number(step) +
                     " s (each step must be within 1 % of it)");
  Resample(r, 1 / step);
  return r;
}

// The sample rate a RIFF/WAVE header states, read before the sound library sees the file, which
// has no clear word for a rate of zero or one beyond its range.
std::optional<std::uint32_t> WavRate(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  char head[12];
  if (!f.read(head, 12) || std::string(head, 4) != "RIFF" || std::string(head + 8, 4) != "WAVE") return std::nullopt;
  for (int chunks = 0; chunks < 64; ++chunks) {
    char c[8];
    if (!f.read(c, 8)) return std::nullopt;
    const std::uint32_t size = static_cast<std::uint8_t>(c[4]) | static_cast<std::uint8_t>(c[5]) << 8 |
                               static_cast<std::uint8_t>(c[6]) << 16 |
                               static_cast<std::uint32_t>(static_cast<std::uint8_t>(c[7])) << 24;
    if (std::string(c, 4) == "fmt ") {
      char fmt[8];
      if (size < 8 || !f.read(fmt, 8)) return std::nullopt;
      return static_cast<std::uint8_t>(fmt[4]) | static_cast<std::uint8_t>(fmt[5]) << 8 |
             static_cast<std::uint8_t>(fmt[6]) << 16 |
             static_cast<std::uint32_t>(static_cast<std::uint8_t>(fmt[7])) << 24;
    }
    f.seekg(size + (size & 1), std::ios::cur);
  }
  return std::nullopt;
}

Recording LoadWav(const std::string &path) {
  if (const auto rate = WavRate(path)) CheckRate(path, *rate);
  SF_INFO info{};
  std::unique_ptr<SNDFILE, decltype(&sf_close)> f(SF(sf_open)(path.c_str(), SFM_READ, &info), SF(sf_close));
  if (!f) throw SimError(path + ": not a sound file this sensor can read: " + SF(sf_strerror)(nullptr));
  if (info.channels != 3)
    throw SimError(path + ": " + std::to_string(info.channels) + " channels, the sensor takes three (X, Y, Z)");
  CheckRate(path, info.samplerate);
  if (info.frames < 0) throw SimError(path + ": a sound file of unknown length");
  CheckLength(path, static_cast<std::size_t>(info.frames), info.samplerate);
  // Only what a capture needs is read and converted.
  const auto wanted =
      std::min<sf_count_t>(info.frames, static_cast<sf_count_t>(std::ceil(kNeededSeconds * info.samplerate)));
  std::vector<double> frames(static_cast<std::size_t>(wanted) * 3);
  const sf_count_t got = SF(sf_readf_double)(f.get(), frames.data(), wanted);
  Recording r;
  r.source = path;
  static const char *const kAxis[3] = {"X", "Y", "Z"};
  for (sf_count_t i = 0; i < got; ++i)
    for (unsigned a = 0; a < 3; ++a) {
      const double g = frames[static_cast<std::size_t>(i) * 3 + a] * kRangeG;  // full scale ±8 g
      CheckSample(path, g, "sample " + std::to_string(i) + " of the " + kAxis[a] + " channel");
      r.axes[a].push_back(g);
    }
  Resample(r, info.samplerate);
  return r;
}

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::uintmax_t RequireRegularFile(const std::string &path, const std::string &what) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw SimError(path + ": cannot open the " + what + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    throw SimError(path + ": is " +
                   (S_ISDIR(st.st_mode)    ? "a directory"
                    : S_ISFIFO(st.st_mode) ? "a FIFO"
                    : S_ISSOCK(st.st_mode) ? "a socket"
                                           : "a device") +
                   ", not a " + what);
  return static_cast<std::uintmax_t>(st.st_size);
}

Recording LoadRecording(const std::string &path) {
  // A regular file, of a bounded size: a FIFO, a device or a directory is refused by what it is.
  if (RequireRegularFile(path, "recording file") > kMaxBytes)
    throw SimError(path + ": larger than a recording may be (" + std::to_string(kMaxBytes >> 20) + " MiB)");
  const bool csv = path.size() >= 4 && Lower(path.substr(path.size() - 4)) == ".csv";
  Recording r = csv ? LoadCsv(path) : LoadWav(path);
  if (r.samples() < kSamples) {
    std::ostringstream s;
    s << path << ": " << static_cast<double>(r.samples()) / kSampleRate << " s of recording, shorter than the "
      << static_cast<double>(kSamples) / kSampleRate << " s a capture samples";
    throw SimError(s.str());
  }
  return r;
}

}  // namespace varnek
