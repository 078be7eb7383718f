/*
 * Turns three-axis acceleration recordings into the sensor's amplitude spectra, and makes or loads
 * such recordings. A recording comes from the synthetic motor or from a CSV or sound file; both
 * loaders end in Resample, so what they return is at kSampleRate. LoadRecording then refuses one
 * shorter than kSamples, which Measure needs because it indexes the axes without looking at their
 * length. Failures in loading leave as SimError, while saturation in Measure only adds notes to
 * the result.
 */
#include "measure.h"

#include <fftw3.h>
#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <sstream>

#include "errors.h"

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
  std::unique_ptr<double, decltype(&fftw_free)> in(fftw_alloc_real(kBlock), &fftw_free);
  std::unique_ptr<fftw_complex, decltype(&fftw_free)> out(fftw_alloc_complex(kBlock / 2 + 1), &fftw_free);
  // The plan is tied to these two buffers, so each block is copied into `in` before it runs.
  // FFTW_ESTIMATE chooses a plan without timing trials and leaves the arrays alone.
  const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(kBlock), in.get(), out.get(), FFTW_ESTIMATE);
  static const char *const kAxis[3] = {"X", "Y", "Z"};
  for (unsigned axis = 0; axis < 3; ++axis) {
    const auto &x = r.axes[axis];
    double peak = 0;
    // Taken before the clamp below, so the note can tell how far past the range the recording
    // went.
    for (std::size_t i = 0; i < kSamples; ++i) peak = std::max(peak, std::fabs(x[i]));
    if (peak > kRangeG) {
      std::ostringstream s;
      s << "sensor: the recording saturates the +/-8 g range on " << kAxis[axis] << " (peak " << peak << " g)";
      m.notes.push_back(s.str());
    }
    std::array<double, 256> amplitude{};
    for (std::size_t b = 0; b < kBlocks; ++b) {
      for (std::size_t n = 0; n < kBlock; ++n) in.get()[n] = std::clamp(x[b * kBlock + n], -kRangeG, kRangeG) * window[n];
      fftw_execute(plan);
      for (std::size_t k = 0; k < 256; ++k) {
        // A sine of amplitude A splits evenly between a bin and its mirror image, which a real
        // transform leaves out. Divided by the window's sum the bin holds A/2 and is doubled, so a
        // 0.80 g tone on a bin centre reads 0.40, then 0.80; bin 0 has no mirror. Magnitudes are
        // averaged, not complex values, so a tone whose phase differs between blocks does not
        // cancel.
        const double mag = std::hypot(out.get()[k][0], out.get()[k][1]) / sum;
        amplitude[k] += (k == 0 ? mag : 2 * mag) / kBlocks;
      }
    }
    bool clipped = false;
    for (std::size_t k = 0; k < 256; ++k) {
      const double counts = std::round(amplitude[k] * kCountsPerG);
      clipped |= counts > 65535;
      m.spectra[axis][k] = static_cast<std::uint16_t>(std::min(counts, 65535.0));
    }
    if (clipped) m.notes.push_back(std::string("sensor: ") + kAxis[axis] + " spectrum saturated at 65535 counts (6.5535 g)");
  }
  fftw_destroy_plan(plan);
  return m;
}

// The default machine: a motor at 1780 rpm (29.67 Hz) on rolling bearings. Imbalance shows at 1x
// on the radial axes (X 0.80 g, Y 0.60 g, a quarter turn apart) with a little 2x and 3x; a slight
// misalignment shows at 2x on the axial one (Z 0.45 g). An outer-race defect at 3.58x (106.2 Hz),
// 0.15 g on X and 0.10 g on Y, is modulated by the shaft: sidebands at +/-29.67 Hz. Broadband noise
// 0.02 g rms per axis; fixed seeds.
Recording DefaultMachine(double seconds) {
  constexpr double kShaft = 1780.0 / 60, kDefect = 3.58 * kShaft, kPi = std::numbers::pi;
  Recording r;
  r.source = "the built-in machine (1780 rpm)";
  const std::size_t n = static_cast<std::size_t>(seconds * kSampleRate);
  for (auto &a : r.axes) a.resize(n);
  std::mt19937 rng(0x5EED);
  std::normal_distribution<double> noise(0.0, 0.02);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double w = 2 * kPi * kShaft * t;
    const double defect = (1 + 0.6 * std::cos(w)) * std::sin(2 * kPi * kDefect * t);  // sidebands of 0.3 each
    r.axes[0][i] = 0.80 * std::sin(w) + 0.15 * std::sin(2 * w + 0.3) + 0.05 * std::sin(3 * w) + 0.15 * defect;
    r.axes[1][i] = 0.60 * std::cos(w) + 0.10 * std::sin(2 * w + 1.1) + 0.10 * defect;
    r.axes[2][i] = 0.20 * std::sin(w + 0.5) + 0.45 * std::sin(2 * w + 0.2) + 0.03 * std::sin(3 * w);
  }
  // One generator serves the axes in turn, so the length of the recording shifts the noise that Y
  // and Z get.
  for (auto &a : r.axes)
    for (double &v : a) v += noise(rng);
  return r;
}

namespace {

// Converts every axis from `rate` to the sensor's rate.
void Resample(Recording &r, double rate) {
  if (std::fabs(rate - kSampleRate) < 1e-9) return;
  const double ratio = kSampleRate / rate;
  for (auto &a : r.axes) {
    // Room for the scaled length, rounded down, and 16 frames more: at a ratio of 2, 1000 samples
    // get 2016.
    std::vector<float> in(a.begin(), a.end()), out(static_cast<std::size_t>(static_cast<double>(a.size()) * ratio) + 16);
    SRC_DATA d{};
    d.data_in = in.data();
    d.data_out = out.data();
    d.input_frames = static_cast<long>(in.size());
    d.output_frames = static_cast<long>(out.size());
    d.src_ratio = ratio;
    if (const int err = src_simple(&d, SRC_SINC_BEST_QUALITY, 1); err != 0)
      throw SimError(r.source + ": cannot convert its sample rate: " + src_strerror(err));
    a.assign(out.begin(), out.begin() + d.output_frames_gen);
  }
}

Recording LoadCsv(const std::string &path) {
  std::ifstream f(path);
  if (!f) throw SimError(path + ": cannot open the recording");
  Recording r;
  r.source = path;
  std::vector<double> times;
  std::string line;
  unsigned number = 0;
  while (std::getline(f, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The header is accepted on the first line only. Skipped lines are counted too, so an error
    // names the line an editor shows.
    if (line.empty() || line[0] == '#' || (number == 1 && line == "t,x,y,z")) continue;
    std::istringstream s(line);
    double v[4];
    char c1 = 0, c2 = 0, c3 = 0;
    // Reaching the end of the line is part of the format: a fifth column or even a trailing space
    // is refused, while blanks before a number or a comma are skipped.
    if (!(s >> v[0] >> c1 >> v[1] >> c2 >> v[2] >> c3 >> v[3]) || c1 != ',' || c2 != ',' || c3 != ',' || !s.eof())
      throw SimError(path + " line " + std::to_string(number) + ": expected t,x,y,z (seconds and g)");
    times.push_back(v[0]);
    for (unsigned a = 0; a < 3; ++a) r.axes[a].push_back(v[a + 1]);
    if (times.size() > 10'000'000) throw SimError(path + ": more samples than a recording may have (10 million)");
  }
  if (times.size() < 2 || !(times.back() > times.front()))
    throw SimError(path + ": a recording needs at least two samples in time order");
  // The mean rate is the intervals over the time they span: samples at 0, 0.001 and 0.002 s give 2
  // / 0.002 = 1000 Hz. The check above keeps the divisor positive.
  Resample(r, static_cast<double>(times.size() - 1) / (times.back() - times.front()));
  return r;
}

Recording LoadWav(const std::string &path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, decltype(&sf_close)> f(sf_open(path.c_str(), SFM_READ, &info), &sf_close);
  if (!f) throw SimError(path + ": not a sound file this sensor can read: " + sf_strerror(nullptr));
  if (info.channels != 3) throw SimError(path + ": " + std::to_string(info.channels) + " channels, the sensor takes three (X, Y, Z)");
  if (info.frames > 10'000'000) throw SimError(path + ": more samples than a recording may have (10 million)");
  std::vector<double> frames(static_cast<std::size_t>(info.frames) * 3);
  // This may read fewer frames than the header promised; the loop below goes by `got`, so the rest
  // of the buffer is not taken for samples.
  const sf_count_t got = sf_readf_double(f.get(), frames.data(), info.frames);
  Recording r;
  r.source = path;
  for (sf_count_t i = 0; i < got; ++i)
    for (unsigned a = 0; a < 3; ++a) r.axes[a].push_back(frames[static_cast<std::size_t>(i) * 3 + a] * kRangeG);  // full scale ±8 g
  Resample(r, info.samplerate);
  return r;
}

}  // namespace

Recording LoadRecording(const std::string &path) {
  const bool csv = path.size() >= 4 && path.compare(path.size() - 4, 4, ".csv") == 0;
  Recording r = csv ? LoadCsv(path) : LoadWav(path);
  // Counted after resampling, so the length is judged at the sensor's rate whatever the file's
  // was.
  if (r.samples() < kSamples) {
    std::ostringstream s;
    s << path << ": " << static_cast<double>(r.samples()) / kSampleRate << " s of recording, shorter than the "
      << static_cast<double>(kSamples) / kSampleRate << " s a capture samples";
    throw SimError(s.str());
  }
  return r;
}

}  // namespace varnek
