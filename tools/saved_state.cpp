/*
 * Turns a board's state into the bytes of a file and back, and decides whether a state belongs to
 * the present run. Saving and loading share one header routine, so both follow the same field
 * order. The plan is reduced to named values and digests; loading computes them again from its own
 * plan, at the time the file gives, and compares them entry by entry. Putting the board's part
 * into a rig is a separate, later step.
 */
#include "tools/saved_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/stop.h"
#include "board/console.h"
#include "wiring/state.h"

namespace varnek {

namespace {

constexpr char kMagic[] = "varnek board state\n";
constexpr std::size_t kMagicSize = sizeof kMagic - 1;

std::string Hex(const Digest &d) {
  char b[20];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(d.h));
  return b;
}

// What shapes the board, each as the option that sets it names it, in a fixed order: the inputs
// only as far as they came at or before `at`; what comes after is the run's to choose.
std::vector<std::pair<std::string, std::string>> Shape(const Plan &p, Ticks at) {
  Digest image;
  for (const Segment &s : p.image.segments()) image.add(s.address).add(s.bytes.data(), s.bytes.size());
  Digest sensor;
  if (p.recording) {
    for (const auto &axis : p.recording->axes) sensor.add(axis.size()).add(axis.data(), axis.size() * sizeof(double));
  } else {
    for (const Spectrum &axis : p.sensor.spectra) sensor.add(axis.data(), sizeof axis);
  }
  Digest inputs, line_errors, modem;
  for (const ConsoleInput &in : p.inputs)
    if (in.at <= at) inputs.add(in.at).add(in.bytes.size()).add(in.bytes.data(), in.bytes.size());
  for (const auto &e : p.line_errors)
    if (e.at <= at)
      line_errors.add(e.at).add(e.errors.parity).add(e.errors.framing).add(e.errors.brk).add(e.errors.overrun);
  for (const auto &m : p.modem)
    if (m.at <= at) modem.add(m.at).add(m.bit).add(m.level);
  // ParseStateFile compares these by position and relies on the sensor source being at index 2. A
  // fault at time 0 goes in by name, one already due as number and time, one still to come as an
  // empty value: with fault_at 500, a save at 800 records it and a save at 300 does not.
  return {{"image", Hex(image)},
          {"--product-id", std::to_string(p.sensor.product_id)},
          {p.sensor_source, Hex(sensor)},
          {"--capture-time", std::to_string(p.sensor.capture_ticks)},
          {"--sensor-fault", p.fault_at == 0 ? p.fault_name
                             : p.fault_at <= at
                                 ? std::to_string(static_cast<int>(p.fault)) + "@" + std::to_string(p.fault_at)
                                 : ""},
          {"--input", Hex(inputs)},
          {"--line-error", Hex(line_errors)},
          {"--modem", Hex(modem)}};
}

// The header section: when, what shaped the board, and the bytes typed after.
void Header(StateIo &io, Ticks &at, std::vector<std::pair<std::string, std::string>> &shape,
            std::vector<LaterByte> &later) {
  // One body serves both directions: the arguments are references, read when saving and filled
  // when loading.
  io.section("file", 1, [&](StateIo &io) {
    io.time("saved_at", at);
    std::uint64_t n = shape.size();
    io.count("shape", n, 16);
    if (io.loading()) shape.resize(static_cast<std::size_t>(n));
    io.group("shape_entries", [&] {
      for (auto &[what, value] : shape) {
        io.text("what", what, 64);
        io.text("value", value, 64);
      }
    });
    std::uint64_t k = later.size();
    io.count("later", k, 9);
    if (io.loading()) later.resize(static_cast<std::size_t>(k));
    io.group("later_bytes", [&] {
      for (LaterByte &b : later) {
        io.time("at", b.at);
        io("value", b.value);
      }
    });
    if (!io.loading()) return;
    // The first byte must come strictly after `at`, each next one at least kCharTicks after the
    // one before. With `at` 1000, a first byte at 1000 is refused, while 1001 followed by 1001 +
    // kCharTicks passes.
    for (std::size_t i = 0; i < later.size(); ++i)
      if (later[i].at <= at || (i > 0 && later[i].at < later[i - 1].at + Console::kCharTicks))
        io.refuse("later_bytes", "are not one character time apart after the saved time");
  });
}

std::uint64_t Checksum(std::span<const std::uint8_t> bytes) { return Digest{}.add(bytes.data(), bytes.size()).h; }

}  // namespace

// The rig's clock can be compared with the header's time only once the board is loaded, so when
// the mismatch throws, the rig has already been changed.
void RestoreState(Rig &rig, const LoadedState &state) {
  rig.load_state(state.board);
  if (rig.now() != state.at) throw SimError("the saved state's time is not the one its header gives");
}

// An input's bytes count as one character time apart, so three bytes from 1000 end at 1000 + 2 *
// kCharTicks, and an input that began before `t` may still reach past it. The subtraction needs at
// least one byte, which ParseInput ensures.
bool InputsAfter(const Plan &p, Ticks t) {
  for (const ConsoleInput &in : p.inputs)
    if (in.at + (in.bytes.size() - 1) * Console::kCharTicks > t) return true;
  for (const auto &e : p.line_errors)
    if (e.at > t) return true;
  for (const auto &m : p.modem)
    if (m.at > t) return true;
  return p.fault != SensorFault::None && p.fault_at > t;
}

std::vector<std::uint8_t> StateFile(const Plan &plan, Ticks at, const std::vector<std::uint8_t> &board,
                                    const std::vector<LaterByte> &later) {
  std::vector<std::uint8_t> out(kMagic, kMagic + kMagicSize);
  const std::uint32_t format = kStateFormat;
  out.insert(out.end(), reinterpret_cast<const std::uint8_t *>(&format),
             reinterpret_cast<const std::uint8_t *>(&format) + 4);
  StateIo io(out);
  auto shape = Shape(plan, at);
  auto bytes = later;
  Header(io, at, shape, bytes);
  out.insert(out.end(), board.begin(), board.end());
  // Taken before it is appended, so the sum covers magic, format, header and board but not itself.
  const std::uint64_t sum = Checksum(out);
  out.insert(out.end(), reinterpret_cast<const std::uint8_t *>(&sum), reinterpret_cast<const std::uint8_t *>(&sum) + 8);
  return out;
}

LoadedState ParseStateFile(std::span<const std::uint8_t> bytes, const Plan &plan, const std::string &name) {
  if (bytes.size() < kMagicSize || std::memcmp(bytes.data(), kMagic, kMagicSize) != 0)
    throw SimError(name + ": not a saved board state");
  std::uint32_t format = 0;
  // Room for the format and the checksum must be certain before the subtractions below, which
  // would wrap on a shorter file.
  if (bytes.size() < kMagicSize + 4 + 8) throw SimError(name + ": the saved state ends early");
  std::memcpy(&format, bytes.data() + kMagicSize, 4);
  // Tested before the checksum, so that a file of another format is reported as that and not as
  // damaged.
  if (format != kStateFormat)
    throw SimError(name + ": a saved state of format " + std::to_string(format) + ", this simulator reads format " +
                   std::to_string(kStateFormat));
  std::uint64_t sum = 0;
  std::memcpy(&sum, bytes.data() + bytes.size() - 8, 8);
  if (Checksum(bytes.first(bytes.size() - 8)) != sum)
    throw SimError(name + ": the saved state is damaged (its checksum does not match its contents)");
  try {
    // Strips the 19-byte magic, the 4-byte format and the 8-byte checksum, 31 bytes in all; a file
    // of just 31 bytes leaves an empty body.
    const auto body = bytes.subspan(kMagicSize + 4, bytes.size() - kMagicSize - 4 - 8);
    StateIo io(body);
    LoadedState s;
    std::vector<std::pair<std::string, std::string>> saved;
    Header(io, s.at, saved, s.later);
    // The header has to be read first, because its time decides which of this plan's inputs enter
    // the comparison.
    const auto shape = Shape(plan, s.at);
    if (saved.size() != shape.size()) throw SimError("the saved state does not describe this board");
    for (std::size_t i = 0; i < shape.size(); ++i) {
      const auto &[what, value] = shape[i];
      const auto &[saved_what, saved_value] = saved[i];
      if (saved_what != what) {
        // The sensor entry is named after its source, so a different name here means another
        // source of sensor data and gets its own message.
        if (i == 2) throw SimError("saved from a run with " + saved_what + ", this one has " + what);
        throw SimError("the saved state does not describe this board");
      }
      if (saved_value != value) {
        const bool input = what == "--input" || what == "--line-error" || what == "--modem";
        throw SimError("saved from a run with " +
                       (what == "image" ? std::string("another image")
                        : input         ? "a different " + what + " at or before " + Ms(s.at)
                                        : "a different " + what) +
                       "; a state loads only onto the board it was saved from");
      }
    }
    // Header has consumed its own section, so the rest is the board's; it is copied as it stands
    // and interpreted only in RestoreState.
    s.board.assign(body.begin() + static_cast<std::ptrdiff_t>(io.position()), body.end());
    return s;
  } catch (const SimError &e) {
    throw SimError(name + ": " + e.what());
  }
}

LoadedState ReadStateFile(const std::string &path, const Plan &plan) {
  // Looked at before it is read: a FIFO, a device or a directory is no state, nor a file far
  // larger than any state.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw SimError(path + ": cannot read the saved state: " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the checks apply to the very file that is read.
  if (fstat(fd, &st) != 0) throw SimError(path + ": cannot read the saved state: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw SimError(path + ": is a directory, not a saved state");
  if (!S_ISREG(st.st_mode)) throw SimError(path + ": not a regular file, so not a saved state");
  if (static_cast<std::uint64_t>(st.st_size) > kLongestStateFile)
    throw SimError(path + ": " + std::to_string(st.st_size) + " bytes, far larger than any saved state");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    StopRequest::check();
    // Each read takes at most 1 MiB, so this check runs between pieces, and again when a signal
    // interrupts a read and the loop starts over.
    const ssize_t n = read(fd, bytes.data() + got, std::min<std::size_t>(bytes.size() - got, 1 << 20));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SimError(path + ": cannot read the saved state: " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file that shrank meanwhile gives fewer bytes than its size said; the unfilled tail is cut so
  // that its zeros do not reach the parser.
  bytes.resize(got);
  return ParseStateFile(bytes, plan, path);
}

}  // namespace varnek
