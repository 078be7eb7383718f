// The simulated board on its rig: the image it is flashed with, powered, run and looked at. What a
// test, the run command or a debugger does with a board goes through here; the board itself only
// wires its parts, which the rig hands out as they are.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sensor_faults.h"
#include "machine/elf_image.h"
#include "machine/symbols.h"

namespace varnek {

class Rig {
 public:
  using Outcome = Machine::Outcome;
  struct Result {
    Outcome outcome;
    std::string where;  // function (or handler) the core stopped in
    Ticks time;
  };
  static constexpr Ticks kSecond = kTicksPerSecond;
  // The capture firmware's three spectra, X, Y and Z: arrays of kBins words in RAM.
  static constexpr std::array<const char *, 3> kAxisBuffers = {"XAxisBuffer", "YAxisBuffer", "ZAxisBuffer"};
  static constexpr std::size_t kBins = 256;

  explicit Rig(const std::string &elf_path, QuelsorSensor::Config sensor = {});
  // A sensor fault from power-on, or from the virtual time `fault_at` when that is not 0.
  Rig(ElfImage image, QuelsorSensor::Config sensor, SensorFault fault = SensorFault::None, Ticks fault_at = 0);
  ~Rig();
  // What a harness does with every board as it is made (before its power-on) and as it goes: the
  // test suite's coverage follows each board so. Set once, before the first board.
  static void on_lifetime(std::function<void(Rig &)> made, std::function<void(Rig &)> gone);
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  // Power-on reset: RAM cleared to zero, image loaded (or, without `load`, the flash as it is),
  // core from the vector table, the sensor powered up, the figures afresh.
  void power_on(bool load = true);
  // Chip reset (watchdog, reset pin): RAM keeps its contents.
  void reset_chip() { board_.machine.reset_chip(); }

  // Runs from where the core is until it idles, gets stuck, or `bound` (absolute) passes.
  Result run(Ticks bound);
  Result run_to(const std::string &symbol, Ticks bound);
  // A machine's result, named.
  Result named(const Machine::Result &r) const;

  // The board's whole state at a stop, as bytes, and back. A restore puts the board exactly where
  // it was then, on the same image; the console forgets what it received after that point, which
  // the run will send again.
  std::vector<std::uint8_t> save_state(std::vector<StateIo::Span> *map = nullptr);
  void load_state(std::span<const std::uint8_t> bytes);

  std::vector<std::uint8_t> read(std::uint32_t address, std::size_t size) const;
  std::uint32_t read32(std::uint32_t address) const { return board_.machine.cpu().read32(address); }
  // `count` little-endian 32-bit words from `address`.
  std::vector<std::uint32_t> read_words(std::uint32_t address, std::size_t count) const;
  std::uint32_t symbol(const std::string &name) const { return symbols_.address(name); }
  // What the firmware holds in its three spectra now.
  std::array<std::vector<std::uint32_t>, 3> spectra() const;
  // The function (or, in a shared default handler, the exception) that `pc` lies in now.
  std::string where(std::uint32_t pc) const;

  Board &board() { return board_; }
  const ElfImage &image() const { return image_; }
  const Symbols &symbols() const { return symbols_; }
  Machine &machine() { return board_.machine; }
  Scheduler &scheduler() { return board_.machine.scheduler(); }
  Ticks now() const { return board_.machine.now(); }
  Bus &bus() { return board_.machine.bus(); }
  const Bus &bus() const { return board_.machine.bus(); }
  Cpu &cpu() { return board_.machine.cpu(); }
  Nvic &nvic() { return board_.machine.nvic(); }
  ClockControl &clocks() { return board_.clocks; }
  Watchdog &watchdog() { return board_.watchdog; }
  GpioPort &gpio(unsigned port) { return board_.gpio[port]; }
  SpiController &spi(unsigned port) { return board_.spi[port]; }
  Uart &uart() { return board_.uart; }
  QuelsorSensor &sensor() { return board_.sensor; }
  const QuelsorSensor &sensor() const { return board_.sensor; }
  Console &console() { return board_.console; }
  SensorFaults &sensor_faults() { return faults_; }
  const Console &console() const { return board_.console; }

  const Machine::Stats &stats() const { return board_.machine.stats(); }
  const std::vector<Machine::Fault> &faults() const { return board_.machine.faults(); }
  const std::vector<std::string> &notes() const { return board_.machine.notes(); }
  std::uint32_t stack_top() const { return board_.machine.stack_top(); }
  std::uint32_t stack_limit() const { return board_.machine.stack_limit(); }
  std::uint32_t stack_high_water() const { return board_.machine.stack_high_water(); }

 private:
  ElfImage image_;
  Symbols symbols_;
  Board board_;
  SensorFaults faults_;
  static inline std::function<void(Rig &)> made_, gone_;
};

}  // namespace varnek
