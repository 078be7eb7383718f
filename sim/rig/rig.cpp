/*
 * Builds a simulated board from a firmware image, powers it on, runs it, and saves or restores its
 * whole state. The constructor ends with power_on, so a new rig is ready to run. Runs are handed
 * to the machine, and what comes back has its program counter turned into a function name. Saving
 * and restoring pass the same parts through a StateIo in the same order.
 */
#include "rig/rig.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "base/format.h"

namespace varnek {

Rig::Rig(const std::string &elf_path, QuelsorSensor::Config sensor)
    : Rig(ElfImage::Load(elf_path), std::move(sensor), SensorFault::None) {}

// The order of the members matters: symbols_ is built from image_ and faults_ from board_, so each
// has to come after the one it uses.
Rig::Rig(ElfImage image, QuelsorSensor::Config sensor, SensorFault fault, Ticks fault_at)
    : image_(std::move(image)), symbols_(image_), board_(std::move(sensor)), faults_(board_, fault, fault_at) {
  Machine &m = board_.machine;
  m.set_namer([this](std::uint32_t pc) { return where(pc); });
  if (auto stack = image_.find("Stack_Mem")) m.set_stack_limit(stack->value);
  if (made_) made_(*this);
  power_on();
}

Rig::~Rig() {
  if (gone_) gone_(*this);
}

void Rig::on_lifetime(std::function<void(Rig &)> made, std::function<void(Rig &)> gone) {
  made_ = std::move(made);
  gone_ = std::move(gone);
}

void Rig::power_on(bool load) {
  Cpu &cpu = board_.machine.cpu();
  cpu.write(memory::kRamBase, std::vector<std::uint8_t>(memory::kRamSize, 0));
  if (load) {
    // Erased first, so that nothing of an earlier image stays behind in the gaps between the new
    // segments.
    cpu.erase_flash();
    for (const Segment &s : image_.segments()) {
      const bool in_flash = s.address + s.bytes.size() <= memory::kFlashBase + memory::kFlashSize;
      if (!in_flash) throw SimError(image_.path() + ": segment at " + Hex8(s.address) + " is not in flash");
      cpu.load(s.address, s.bytes);
    }
  }
  // The reset follows the load because the core starts from the vector table, which must be in
  // flash by then.
  board_.machine.power_on_reset();
  board_.sensor.power_on();
}

std::vector<std::uint8_t> Rig::save_state(std::vector<StateIo::Span> *map) {
  std::vector<std::uint8_t> bytes;
  StateIo io(bytes);
  io.map_to(map);
  // The saved bytes follow this order of calls, so a change here needs the same change in
  // load_state.
  faults_.state(io);
  board_.state(io);
  faults_.timer_state(io);
  return bytes;
}

void Rig::load_state(std::span<const std::uint8_t> bytes) {
  StateIo io(bytes);
  faults_.state(io);
  board_.state(io);
  faults_.timer_state(io);
  if (!io.at_end()) throw SimError("the saved state is longer than this board's");
  // Has to follow the restore, as now() must already give the restored time.
  board_.console.forget_after(board_.machine.now());
}

Rig::Result Rig::named(const Machine::Result &r) const {
  return Result{r.outcome, r.outcome == Outcome::Returned ? "(returned)" : where(r.pc), r.time};
}

Rig::Result Rig::run(Ticks bound) { return named(board_.machine.run(bound)); }

Rig::Result Rig::run_to(const std::string &symbol, Ticks bound) {
  return named(board_.machine.run_to(symbols_.address(symbol), bound));
}

std::string Rig::where(std::uint32_t pc) const { return symbols_.where(pc, board_.machine.cpu().active_exception()); }

std::array<std::vector<std::uint32_t>, 3> Rig::spectra() const {
  std::array<std::vector<std::uint32_t>, 3> axes;
  for (unsigned a = 0; a < 3; ++a) axes[a] = read_words(symbol(kAxisBuffers[a]), kBins);
  return axes;
}

std::vector<std::uint32_t> Rig::read_words(std::uint32_t address, std::size_t count) const {
  const auto bytes = read(address, 4 * count);
  std::vector<std::uint32_t> words(count);
  // Bytes 78 56 34 12 (hex) give 0x12345678. The top byte is widened to unsigned before its shift,
  // so a value of 0x80 or more does not reach the sign bit of an int.
  for (std::size_t i = 0; i < count; ++i)
    words[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
               static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
  return words;
}

std::vector<std::uint8_t> Rig::read(std::uint32_t address, std::size_t size) const {
  std::vector<std::uint8_t> out(size);
  board_.machine.cpu().read(address, out);
  return out;
}

}  // namespace varnek
