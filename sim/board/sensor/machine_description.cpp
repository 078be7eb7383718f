/*
 * Turns a TOML description of a rotating machine into a three-axis vibration signal, and such a
 * signal into a WAV file in memory. LoadMachine and BuiltInMachine supply the text to
 * ParseMachine, which refuses unknown keys and values out of range by throwing SimError.
 * Synthesize computes the samples from the result and relies on those limits without testing them
 * again. RecordingAsWav then has libsndfile write the samples into a string.
 */
#include "board/sensor/machine_description.h"

// Both macros must be defined before toml.h is included, since it reads them then.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <sndfile.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>

#include "base/errors.h"
#include "base/format.h"
#include "base/lazy_library.h"

#define SF(fn) VARNEK_LAZY(VARNEK_SONAME_SNDFILE, fn)

namespace varnek {

namespace {

using namespace measure;

// The index is the axis number in the per-axis arrays: 0 for x, 1 for y, 2 for z.
constexpr const char *kAxisKeys[3] = {"x", "y", "z"};
constexpr double kPi = std::numbers::pi;
constexpr std::size_t kMaxFile = 64 * 1024;

// What a file names and where: every refusal says the key.
class Reader {
 public:
  explicit Reader(std::string name) : name_(std::move(name)) {}

  // Callers go on to use the value they tested, so this must throw and not return.
  [[noreturn]] void refuse(const std::string &key, const std::string &why) const {
    throw SimError(name_ + ": " + key + ": " + why);
  }

  // `at` is the prefix with its dot: "noise." and an unknown key "level" are reported as
  // "noise.level".
  void only(const toml::table &t, const std::string &at, std::initializer_list<std::string_view> keys) const {
    for (auto &&[k, v] : t)
      if (std::find(keys.begin(), keys.end(), k.str()) == keys.end())
        refuse(at + std::string(k.str()), "unknown key (known here: " + Known(keys) + ")");
  }

  double number(const toml::node &n, const std::string &key, double lo, double hi) const {
    const auto v = n.value<double>();
    // An integer is accepted as a number, so 1500 and 1500.0 mean the same; true and false are
    // refused.
    if (!v || n.is_boolean()) refuse(key, "expected a number");
    // TOML allows nan and inf. A nan would slip through both comparisons, hence the test for
    // finite values.
    if (!std::isfinite(*v) || *v < lo || *v > hi)
      refuse(key, Fixed("%g", *v) + " is out of range (" + Fixed("%g", lo) + " to " + Fixed("%g", hi) + ")");
    return *v;
  }

  const toml::table &table(const toml::node &n, const std::string &key) const {
    if (!n.is_table()) refuse(key, "expected a table");
    return *n.as_table();
  }

  const toml::array &array(const toml::node &n, const std::string &key) const {
    if (!n.is_array()) refuse(key, "expected an array");
    return *n.as_array();
  }

 private:
  static std::string Known(std::initializer_list<std::string_view> keys) {
    std::string s;
    for (std::string_view k : keys) s += (s.empty() ? "" : ", ") + std::string(k);
    return s;
  }
  std::string name_;
};

// [order, g] or [order, g, phase] entries: the tones of one cause on one axis.
void ReadTones(const Reader &in, const toml::node &n, const std::string &key,
               std::vector<MachineDescription::Tone> &to) {
  const toml::array &list = in.array(n, key);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = key + "[" + std::to_string(i) + "]";
    const toml::array &e = in.array(*list.get(i), at);
    if (e.size() < 2 || e.size() > 3) in.refuse(at, "expected [order, g] or [order, g, phase in radians]");
    // Appended, because several causes share one list per axis. A missing phase is 0.
    to.push_back({in.number(*e.get(0), at + " order", 0.01, 100), in.number(*e.get(1), at + " g", 0, kRangeG),
                  e.size() == 3 ? in.number(*e.get(2), at + " phase", -2 * kPi, 2 * kPi) : 0.0});
  }
}

// An axis that is not given stays 0, which Synthesize takes as no contribution there.
std::array<double, 3> PerAxis(const Reader &in, const toml::table &t, const std::string &at, double hi) {
  std::array<double, 3> v{};
  for (unsigned a = 0; a < 3; ++a)
    if (const toml::node *n = t.get(kAxisKeys[a])) v[a] = in.number(*n, at + kAxisKeys[a], 0, hi);
  return v;
}

}  // namespace

// Stops at the first problem. Only rpm is required; a section left out keeps the defaults of
// MachineDescription.
MachineDescription ParseMachine(std::string_view text, const std::string &name) {
  const Reader in(name);
  toml::table doc;
  try {
    doc = toml::parse(text, name);
  } catch (const toml::parse_error &e) {
    throw SimError(name + " line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
  }
  in.only(
      doc, "",
      {"name", "seconds", "rpm", "imbalance", "misalignment", "looseness", "bearing", "resonance", "noise", "sensor"});
  MachineDescription m;
  // value_or also falls back to the file's name when the key holds another type, so the next line
  // refuses that case.
  m.name = doc["name"].value_or(name);
  if (const toml::node *n = doc.get("name"); n && !n->is_string()) in.refuse("name", "expected a string");
  // The shortest signal allowed is kSamples at the nominal rate, the same span over which
  // Synthesize ramps the speed.
  if (const toml::node *n = doc.get("seconds"))
    m.seconds = in.number(*n, "seconds", static_cast<double>(kSamples) / kSampleRate, 60);
  const toml::node *rpm = doc.get("rpm");
  if (!rpm) in.refuse("rpm", "missing: the running speed, in rpm (or [from, to], a ramp over the capture)");
  if (rpm->is_array()) {
    const toml::array &r = *rpm->as_array();
    if (r.size() != 2) in.refuse("rpm", "expected a speed or [from, to]");
    m.rpm_from = in.number(*r.get(0), "rpm[0]", 60, 60000);
    m.rpm_to = in.number(*r.get(1), "rpm[1]", 60, 60000);
  } else {
    // Equal ends mark a constant speed for Synthesize.
    m.rpm_from = m.rpm_to = in.number(*rpm, "rpm", 60, 60000);
  }
  for (const char *cause : {"imbalance", "misalignment", "looseness"}) {
    const toml::node *n = doc.get(cause);
    if (!n) continue;
    const toml::table &t = in.table(*n, cause);
    in.only(t, std::string(cause) + ".", {"x", "y", "z"});
    for (unsigned a = 0; a < 3; ++a)
      if (const toml::node *axis = t.get(kAxisKeys[a]))
        ReadTones(in, *axis, std::string(cause) + "." + kAxisKeys[a], m.tones[a]);
  }
  // Summed by order, each cause's in the order given: the spectrum does not depend on how the
  // file groups them.
  for (auto &axis : m.tones)
    std::stable_sort(axis.begin(), axis.end(), [](const auto &p, const auto &q) { return p.order < q.order; });
  if (const toml::node *n = doc.get("bearing")) {
    const toml::array &list = in.array(*n, "bearing");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string at = "bearing[" + std::to_string(i) + "].";
      const toml::table &t = in.table(*list.get(i), at);
      in.only(t, at, {"order", "x", "y", "z", "sidebands"});
      // Must come before the entry is built, which dereferences the key without testing it.
      if (!t.get("order")) in.refuse(at + "order", "missing: the defect frequency as an order of the running speed");
      // At the sideband limit of 0.5 the envelope 1 + 2 * 0.5 * cos(w) runs from 0 to 2, so it
      // does not turn negative.
      m.bearings.push_back({in.number(*t.get("order"), at + "order", 0.01, 100), PerAxis(in, t, at, kRangeG),
                            t.get("sidebands") ? in.number(*t.get("sidebands"), at + "sidebands", 0, 0.5) : 0.0});
    }
  }
  if (const toml::node *n = doc.get("resonance")) {
    const toml::table &t = in.table(*n, "resonance");
    in.only(t, "resonance.", {"hz", "q", "x", "y", "z"});
    if (!t.get("hz") || !t.get("q")) in.refuse("resonance", "needs hz and q");
    m.resonance = MachineDescription::Resonance{in.number(*t.get("hz"), "resonance.hz", 10, 2550),
                                                in.number(*t.get("q"), "resonance.q", 0.5, 1000),
                                                PerAxis(in, t, "resonance.", kRangeG)};
  }
  if (const toml::node *n = doc.get("noise")) {
    const toml::table &t = in.table(*n, "noise");
    in.only(t, "noise.", {"rms", "x", "y", "z", "seed"});
    // The common rms goes in first and single axes then replace it: rms 0.01 with z 0.05 gives
    // 0.01, 0.01, 0.05.
    if (const toml::node *rms = t.get("rms")) m.noise_rms.fill(in.number(*rms, "noise.rms", 0, 1));
    for (unsigned a = 0; a < 3; ++a)
      if (const toml::node *v = t.get(kAxisKeys[a]))
        m.noise_rms[a] = in.number(*v, std::string("noise.") + kAxisKeys[a], 0, 1);
    // The upper limit is the largest 32-bit unsigned value; a fraction is cut off, so 7.9 becomes
    // 7.
    if (const toml::node *seed = t.get("seed"))
      m.seed = static_cast<unsigned>(in.number(*seed, "noise.seed", 0, 4294967295.0));
  }
  if (const toml::node *n = doc.get("sensor")) {
    const toml::table &t = in.table(*n, "sensor");
    in.only(t, "sensor.", {"clip", "clock_ppm", "dropout"});
    if (const toml::node *v = t.get("clip")) m.clip_g = in.number(*v, "sensor.clip", 0.001, kRangeG);
    if (const toml::node *v = t.get("clock_ppm")) m.clock_ppm = in.number(*v, "sensor.clock_ppm", -10000, 10000);
    if (const toml::node *v = t.get("dropout")) {
      const toml::array &d = in.array(*v, "sensor.dropout");
      if (d.size() != 2) in.refuse("sensor.dropout", "expected [from, length] in seconds");
      const double from = in.number(*d.get(0), "sensor.dropout[0]", 0, m.seconds);
      // The length is limited to what is left of the signal: with 10 seconds and a start at 9, at
      // most 1. A start at the very end leaves no valid length.
      m.dropout = std::array<double, 2>{from, in.number(*d.get(1), "sensor.dropout[1]", 1e-6, m.seconds - from)};
    }
  }
  // Every tone must lie below the sample rate's half at the fastest speed.
  const double fastest = std::max(m.rpm_from, m.rpm_to) / 60, top = 255 * kBinHz;
  // At 3000 rpm the shaft turns at 50 Hz, so order 51 lies at 2550 Hz and passes, while order 52
  // at 2600 Hz is refused. For a ramp the faster end counts.
  for (unsigned a = 0; a < 3; ++a)
    for (const auto &t : m.tones[a])
      if (t.order * fastest > top)
        in.refuse(kAxisKeys[a], "order " + Fixed("%g", t.order) + " lies at " + Fixed("%g", t.order * fastest) +
                                    " Hz, above the spectrum's top, 2550 Hz");
  // The upper sideband lies one order above the defect: at 3000 rpm, order 50 with sidebands just
  // passes and order 50.5 does not.
  for (const auto &b : m.bearings)
    if ((b.order + (b.sidebands > 0 ? 1 : 0)) * fastest > top)
      in.refuse("bearing", "order " + Fixed("%g", b.order) + " or its sideband lies above the spectrum's top, 2550 Hz");
  return m;
}

// Parsed on the first call and kept until the program ends, so the reference stays valid.
const MachineDescription &BuiltInMachine() {
  static const MachineDescription m = ParseMachine(
#include <builtin_machine.inc>  // machines/builtin.toml as a string, made by the build
      , "machines/builtin.toml");
  return m;
}

MachineDescription LoadMachine(const std::string &path) {
  RequireRegularFile(path, "machine file");
  std::ifstream f(path, std::ios::binary);
  if (!f) throw SimError(path + ": cannot open the machine file: " + std::strerror(errno));
  // One byte more than the limit is asked for, so that a file too large shows itself without being
  // read whole.
  std::string text(kMaxFile + 1, '\0');
  f.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(f.gcount()));
  if (text.size() > kMaxFile) throw SimError(path + ": a machine file is at most 64 KiB");
  return ParseMachine(text, path);
}

// The layers are added in a fixed order: tones and bearing defects, noise, resonance. Clipping and
// dropout come last because they act on the sum, as a sensor's limits would.
Recording Synthesize(const MachineDescription &m) {
  Recording r;
  r.source = m.name;
  // The count follows from the nominal rate, so clock_ppm changes the spacing of the samples but
  // not their number.
  const std::size_t n = static_cast<std::size_t>(m.seconds * kSampleRate);
  for (auto &a : r.axes) a.resize(n);
  // The sensor's clock runs off by clock_ppm: its samples lie that much closer or further apart.
  const double rate = kSampleRate * (1 + m.clock_ppm * 1e-6);
  const double f0 = m.rpm_from / 60, f1 = m.rpm_to / 60, ramp = static_cast<double>(kSamples) / kSampleRate;
  const bool fixed = f0 == f1;
  std::vector<double> defect(m.bearings.size());
  for (std::size_t i = 0; i < n; ++i) {
    // During the ramp the angle is the integral of a linearly rising speed. From 10 to 20 Hz the
    // shaft makes 15 * ramp turns by the ramp's end, and the formula for the time after starts
    // from that same angle, so the phase does not jump.
    const double t = static_cast<double>(i) / rate;
    // The shaft's angle: its speed changes linearly over the capture, then holds.
    const double w = fixed      ? 2 * kPi * f0 * t
                     : t < ramp ? 2 * kPi * (f0 * t + (f1 - f0) * t * t / (2 * ramp))
                                : 2 * kPi * (f0 * ramp + (f1 - f0) * ramp / 2 + f1 * (t - ramp));
    for (std::size_t b = 0; b < m.bearings.size(); ++b) {
      const auto &d = m.bearings[b];
      // Both forms describe the same sine and differ only in rounding; merging them could change
      // the last bits of the samples.
      const double carrier = fixed ? std::sin(2 * kPi * (d.order * f0) * t) : std::sin(d.order * w);
      // The product equals the carrier plus two sines one shaft order to either side, each
      // `sidebands` times as strong: order 3.5 with 0.2 adds orders 2.5 and 4.5 at 0.2. It is
      // worked out once per sample and shared by the axes.
      defect[b] = (1 + 2 * d.sidebands * std::cos(w)) * carrier;
    }
    for (unsigned a = 0; a < 3; ++a) {
      double s = 0;
      for (const auto &tone : m.tones[a]) s += tone.g * std::sin(tone.order * w + tone.phase);
      for (std::size_t b = 0; b < m.bearings.size(); ++b)
        if (m.bearings[b].g[a] != 0) s += m.bearings[b].g[a] * defect[b];
      r.axes[a][i] = s;
    }
  }
  std::mt19937 rng(m.seed);
  // The standard fixes the sequence of mt19937 but not how normal_distribution uses it, so another
  // standard library may give other noise for the same seed.
  std::normal_distribution<double> unit(0.0, 1.0);
  // Once any axis has noise, numbers are drawn for all three, so setting x to 0 leaves the noise
  // on y and z as it was.
  if (m.noise_rms != std::array<double, 3>{})
    for (unsigned a = 0; a < 3; ++a)
      for (double &v : r.axes[a]) v += unit(rng) * m.noise_rms[a];
  if (m.resonance) {
    // White noise through a band-pass at hz with its Q, scaled to the rms asked for.
    const auto &res = *m.resonance;
    const double w0 = 2 * kPi * res.hz / rate, alpha = std::sin(w0) / (2 * res.q), a0 = 1 + alpha;
    // The middle input coefficient of this band-pass is 0 and the last is -b0, which is why x1 is
    // missing from the sum below. The band is about hz / q wide: 1000 Hz with q 20 gives some 50
    // Hz.
    const double b0 = alpha / a0, a1 = -2 * std::cos(w0) / a0, a2 = (1 - alpha) / a0;
    for (unsigned a = 0; a < 3; ++a) {
      if (res.g[a] == 0) continue;
      // Each axis has a generator of its own, seeded 8, 9 and 10 for a seed of 7, so the axes do
      // not ring alike. The sum wraps to 0 past the largest seed.
      std::mt19937 own(m.seed + 1 + a);
      std::vector<double> y(n);
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0, power = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double x = unit(own);
        y[i] = b0 * x - b0 * x2 - a1 * y1 - a2 * y2;
        // The older values must be moved on before the newer ones overwrite them.
        x2 = x1, x1 = x, y2 = y1, y1 = y[i];
        power += y[i] * y[i];
      }
      // The filter's gain is not computed but measured over the whole signal: an rms of 0.2 where
      // 0.5 is asked for gives a factor of 2.5.
      const double scale = res.g[a] / std::sqrt(power / static_cast<double>(n));
      for (std::size_t i = 0; i < n; ++i) r.axes[a][i] += y[i] * scale;
    }
  }
  for (auto &axis : r.axes) {
    if (m.clip_g)
      for (double &v : axis) v = std::clamp(v, -*m.clip_g, *m.clip_g);
    if (m.dropout) {
      // Seconds become sample positions at the sensor's real rate: at 1000 samples a second, [0.5,
      // 0.25] blanks samples 500 to 749. Both ends are held to n because that rate can exceed the
      // nominal one.
      const auto from = static_cast<std::size_t>((*m.dropout)[0] * rate);
      const auto to = std::min(n, static_cast<std::size_t>(((*m.dropout)[0] + (*m.dropout)[1]) * rate));
      std::fill(axis.begin() + static_cast<std::ptrdiff_t>(std::min(from, n)),
                axis.begin() + static_cast<std::ptrdiff_t>(to), 0.0);
    }
  }
  return r;
}

// libsndfile sees the string as a file through the callbacks below. It needs seek and read as well
// as write, since it goes back to the header once the length of the data is known.
std::string RecordingAsWav(const Recording &r) {
  struct Buffer {
    std::string bytes;
    sf_count_t at = 0;
  } out;
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void *p) { return static_cast<sf_count_t>(static_cast<Buffer *>(p)->bytes.size()); };
  io.seek = [](sf_count_t offset, int whence, void *p) {
    auto *b = static_cast<Buffer *>(p);
    b->at = whence == SEEK_SET   ? offset
            : whence == SEEK_CUR ? b->at + offset
                                 : static_cast<sf_count_t>(b->bytes.size()) + offset;
    return b->at;
  };
  io.read = [](void *dst, sf_count_t count, void *p) {
    auto *b = static_cast<Buffer *>(p);
    // Near the end the count is cut to what is left; a position past the end gives 0 bytes.
    const sf_count_t n =
        std::max<sf_count_t>(0, std::min<sf_count_t>(count, static_cast<sf_count_t>(b->bytes.size()) - b->at));
    std::memcpy(dst, b->bytes.data() + b->at, static_cast<std::size_t>(n));
    b->at += n;
    return n;
  };
  io.write = [](const void *src, sf_count_t count, void *p) {
    auto *b = static_cast<Buffer *>(p);
    const auto end = static_cast<std::size_t>(b->at + count);
    // The string only grows, so rewriting the header leaves the samples after it in place.
    if (b->bytes.size() < end) b->bytes.resize(end);
    std::memcpy(b->bytes.data() + b->at, src, static_cast<std::size_t>(count));
    b->at += count;
    return count;
  };
  io.tell = [](void *p) { return static_cast<Buffer *>(p)->at; };
  SF_INFO info{};
  info.samplerate = static_cast<int>(kSampleRate);
  info.channels = 3;
  // Samples are stored as doubles, in units of kRangeG, so that 1.0 stands for full range.
  info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
  SNDFILE *f = SF(sf_open_virtual)(&io, SFM_WRITE, &info, &out);
  if (!f) throw SimError(std::string("cannot make the signal's WAV: ") + SF(sf_strerror)(nullptr));
  // One frame holds x, y and z of the same moment, so sample 2 of y is at index 7.
  std::vector<double> frames(3 * r.samples());
  for (std::size_t i = 0; i < r.samples(); ++i)
    for (unsigned a = 0; a < 3; ++a) frames[3 * i + a] = r.axes[a][i] / kRangeG;  // exact: a power of two
  const sf_count_t wrote = SF(sf_writef_double)(f, frames.data(), static_cast<sf_count_t>(r.samples()));
  // Closing completes the header, so the bytes may be returned only after it. It also comes before
  // the count is tested, so that the throw does not leak the handle.
  SF(sf_close)(f);
  if (wrote != static_cast<sf_count_t>(r.samples())) throw SimError("cannot make the signal's WAV");
  return out.bytes;
}

}  // namespace varnek
