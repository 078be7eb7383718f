#include "saved_state.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "state.h"

namespace varnek {

namespace {

constexpr char kMagic[] = "varnek board state\n";

// FNV-1a, 64 bits: a digest for telling contents apart, not for security.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ull;
  Digest &add(const void *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const std::uint8_t *>(p)[i]) * 0x100000001b3ull;
    return *this;
  }
  template <class T>
  Digest &add(const T &v) {
    return add(&v, sizeof v);
  }
  std::string hex() const {
    char b[20];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
    return b;
  }
};

// What shapes the board, each as the option that sets it names it, in a fixed order.
std::vector<std::pair<std::string, std::string>> Shape(const Plan &p) {
  Digest image;
  for (const Segment &s : p.image.segments()) image.add(s.address).add(s.bytes.data(), s.bytes.size());
  Digest sensor;
  if (p.recording) {
    for (const auto &axis : p.recording->axes) sensor.add(axis.size()).add(axis.data(), axis.size() * sizeof(double));
  } else {
    sensor.add(p.sensor.spectra);
  }
  Digest inputs, line_errors, modem;
  for (const ConsoleInput &in : p.inputs) inputs.add(in.at).add(in.bytes.size()).add(in.bytes.data(), in.bytes.size());
  for (const auto &e : p.line_errors) line_errors.add(e.at).add(e.errors);
  for (const auto &m : p.modem) modem.add(m.at).add(m.bit).add(m.level);
  return {{"image", image.hex()},
          {"--product-id", std::to_string(p.sensor.product_id)},
          {p.recording ? "--vibration" : "--spectra", sensor.hex()},
          {"--capture-time", std::to_string(p.sensor.capture_ticks)},
          {"--sensor-fault", p.fault_name},
          {"--input", inputs.hex()},
          {"--line-error", line_errors.hex()},
          {"--modem", modem.hex()}};
}

}  // namespace

std::vector<std::uint8_t> StateFile(const Plan &plan, const std::vector<std::uint8_t> &state) {
  std::vector<std::uint8_t> out(kMagic, kMagic + std::strlen(kMagic));
  StateIo io(out);
  std::uint32_t format = kStateFormat;
  io(format);
  auto shape = Shape(plan);
  std::uint64_t n = shape.size();
  io(n);
  for (auto &[what, value] : shape) {
    io(what);
    io(value);
  }
  std::vector<std::uint8_t> copy = state;
  io(copy);
  return out;
}

std::vector<std::uint8_t> ReadStateFile(const std::string &path, const Plan &plan) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SimError(path + ": cannot read the saved state");
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t magic = std::strlen(kMagic);
  if (bytes.size() < magic || std::memcmp(bytes.data(), kMagic, magic) != 0)
    throw SimError(path + ": not a saved board state");
  try {
    StateIo io{std::span<const std::uint8_t>(bytes).subspan(magic)};
    std::uint32_t format = 0;
    io(format);
    if (format != kStateFormat)
      throw SimError(path + ": a saved state of format " + std::to_string(format) + ", this simulator reads format " +
                     std::to_string(kStateFormat));
    const auto shape = Shape(plan);
    std::uint64_t n = 0;
    io(n);
    if (n != shape.size()) throw SimError(path + ": the saved state does not describe this board");
    for (const auto &[what, value] : shape) {
      std::string saved_what, saved_value;
      io(saved_what);
      io(saved_value);
      if (saved_what != what && (what == "--spectra" || what == "--vibration"))
        throw SimError(path + ": saved from a run with " + saved_what + ", this one has " + what);
      if (saved_what != what) throw SimError(path + ": the saved state does not describe this board");
      if (saved_value != value)
        throw SimError(path + ": saved from a run with " + (what == "image" ? "another image" : "a different " + what) +
                       "; a state loads only onto the board it was saved from");
    }
    std::vector<std::uint8_t> state;
    io(state);
    if (!io.at_end()) throw SimError(path + ": the saved state has bytes after its end");
    return state;
  } catch (const SimError &e) {
    const std::string what = e.what();
    if (what.rfind(path, 0) == 0) throw;
    throw SimError(path + ": " + what);
  }
}

}  // namespace varnek
