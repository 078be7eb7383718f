// The simulated board: the Varnek microcontroller running an unmodified firmware image, its
// peripherals at their base addresses, the Quelsor sensor on SPI0's pins with its busy line on
// port 2 pin 0, and the console on the UART's pins. The board only builds and wires the parts;
// the machine runs them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bus.h"
#include "clock_control.h"
#include "console.h"
#include "elf_image.h"
#include "gpio.h"
#include "machine.h"
#include "quelsor.h"
#include "spi.h"
#include "uart.h"
#include "watchdog.h"

namespace varnek {

class Board {
 public:
  using Outcome = Machine::Outcome;
  struct Result {
    Outcome outcome;
    std::string where;  // function (or handler) the core stopped in
    Ticks time;
  };

  static constexpr Ticks kSecond = kTicksPerSecond;
  // Faults of the sensor's wiring a user can inject.
  enum class SensorFault { None, MisoLow, MisoHigh, Detached, BusyStuck };

  explicit Board(const std::string &elf_path, QuelsorSensor::Config sensor = {});
  Board(ElfImage image, QuelsorSensor::Config sensor, SensorFault fault = SensorFault::None);

  // Power-on reset: RAM cleared to zero, image loaded, core from the vector table.
  void power_on();
  // Chip reset (watchdog, reset pin): RAM keeps its contents.
  void reset_chip() { machine_.reset_chip(); }

  // Runs from where the core is until it idles, gets stuck, or `bound` (absolute) passes.
  Result run(Ticks bound);
  Result run_to(const std::string &symbol, Ticks bound);

  std::vector<std::uint8_t> read(std::uint32_t address, std::size_t size) const;
  std::uint32_t read32(std::uint32_t address) const { return machine_.cpu().read32(address); }
  // `count` little-endian 32-bit words from `address`.
  std::vector<std::uint32_t> read_words(std::uint32_t address, std::size_t count) const;
  std::uint32_t symbol(const std::string &name) const { return image_.symbol(name).value; }
  // The function (or, in a shared default handler, the exception) that `pc` lies in.
  std::string where(std::uint32_t pc) const;

  Machine &machine() { return machine_; }
  Scheduler &scheduler() { return machine_.scheduler(); }
  Ticks now() const { return machine_.now(); }
  Bus &bus() { return machine_.bus(); }
  Cpu &cpu() { return machine_.cpu(); }
  Nvic &nvic() { return machine_.nvic(); }
  const ElfImage &image() const { return image_; }
  ClockControl &clocks() { return clocks_; }
  Watchdog &watchdog() { return wdt_; }
  GpioPort &gpio(unsigned port) { return gpio_[port]; }
  SpiController &spi(unsigned port) { return spi_[port]; }
  Uart &uart() { return uart_; }
  QuelsorSensor &sensor() { return sensor_; }
  Console &console() { return console_; }
  const Console &console() const { return console_; }

  const Machine::Stats &stats() const { return machine_.stats(); }
  const std::vector<Machine::Fault> &faults() const { return machine_.faults(); }
  const std::vector<std::string> &notes() const { return machine_.notes(); }
  std::uint32_t stack_top() const { return machine_.stack_top(); }
  std::uint32_t stack_limit() const { return machine_.stack_limit(); }
  std::uint32_t stack_high_water() const { return machine_.stack_high_water(); }

  // The board's wires as a logic analyser would name them.
  std::vector<std::pair<std::string, Line *>> probes();

  // The vector-table name of exception `number` (16 + n for device interrupt n).
  static std::string exception_name(unsigned number);

 private:
  // A machine's result with the function it stopped in.
  Result named(const Machine::Result &r) const;

  ElfImage image_;
  Machine machine_;
  ClockControl clocks_;
  Watchdog wdt_;
  std::array<GpioPort, 3> gpio_;
  std::array<SpiController, 2> spi_;
  Uart uart_;
  QuelsorSensor sensor_;
  SpiSlavePort sensor_port_;
  Console console_;
  Line stuck_miso_;  // MISO shorted to a rail
};

}  // namespace varnek
