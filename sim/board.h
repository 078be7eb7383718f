// The simulated board: the Varnek microcontroller running an unmodified firmware image, its
// peripherals, the Quelsor sensor on SPI0 with its busy line on port 2 pin 0, and the console on
// the UART. Virtual time runs with the instructions executed, one core cycle each.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus.h"
#include "clock_control.h"
#include "cpu.h"
#include "elf_image.h"
#include "gpio.h"
#include "nvic.h"
#include "quelsor.h"
#include "scheduler.h"
#include "spi.h"
#include "uart.h"
#include "watchdog.h"

namespace varnek {

class Board : private Cpu::Host {
 public:
  enum class Outcome {
    Idle,        // a branch to itself in thread mode with nothing left scheduled
    Stuck,       // a branch to itself inside an exception handler
    Returned,    // a called function came back
    Breakpoint,  // reached the address run_to asked for
    Timeout,     // the bound on virtual time passed
  };
  struct Result {
    Outcome outcome;
    std::string where;  // function (or handler) the core stopped in
    Ticks time;
  };
  struct CallResult {
    std::uint32_t r0, r1, r2, r3;
    Ticks ticks;                // virtual time the call took
    std::uint64_t instructions;
  };
  struct Fault {
    Ticks time;
    std::uint32_t pc;
    std::uint32_t address;
    std::string what;
  };
  struct Stats {
    std::uint64_t instructions = 0;
    std::uint64_t interrupts = 0;
    std::optional<Ticks> first_idle;
    std::uint32_t stack_low = 0;  // lowest stack address written
    std::uint64_t chip_resets = 0;
  };

  static constexpr Ticks kSecond = kTicksPerSecond;

  explicit Board(const std::string &elf_path, QuelsorSensor::Config sensor = {});
  ~Board() override;

  // Power-on reset: RAM cleared to zero, image loaded, core from the vector table.
  void power_on();
  // Chip reset (watchdog, reset pin): RAM keeps its contents.
  void reset_chip();

  // Runs from where the core is until it idles, gets stuck, or `bound` (absolute) passes.
  Result run(Ticks bound);
  Result run_to(const std::string &symbol, Ticks bound);
  // Calls a function of the image with up to four integer arguments on a fresh stack and runs it
  // until it returns; throws SimError naming the function if it does not return within `budget`.
  CallResult call(const std::string &function, std::initializer_list<std::uint32_t> args,
                  Ticks budget = 10 * kSecond);
  // Copies bytes into RAM above the stack for a call's buffers; returns their address.
  std::uint32_t place(std::span<const std::uint8_t> bytes);
  // Frees every buffer placed so far.
  void release_placed() { scratch_next_ = 0; }
  std::vector<std::uint8_t> read(std::uint32_t address, std::size_t size) const;
  std::uint32_t read32(std::uint32_t address) const { return cpu_->read32(address); }
  // `count` little-endian 32-bit words from `address`.
  std::vector<std::uint32_t> read_words(std::uint32_t address, std::size_t count) const;
  std::uint32_t symbol(const std::string &name) const { return image_.symbol(name).value; }

  // Called on every store to RAM the firmware makes.
  void on_ram_write(std::function<void(std::uint32_t address, unsigned width, std::uint32_t value)> f) {
    ram_observer_ = std::move(f);
  }

  Scheduler &scheduler() { return sched_; }
  Ticks now() const { return sched_.now(); }
  Bus &bus() { return *bus_; }
  const Bus &bus() const { return *bus_; }
  Cpu &cpu() { return *cpu_; }
  const ElfImage &image() const { return image_; }
  ClockControl &clocks() { return *clocks_; }
  Watchdog &watchdog() { return *wdt_; }
  GpioPort &gpio(unsigned port) { return *gpio_[port]; }
  SpiController &spi(unsigned port) { return *spi_[port]; }
  Uart &uart() { return *uart_; }
  const Uart &uart() const { return *uart_; }
  Nvic &nvic() { return *nvic_; }
  QuelsorSensor &sensor() { return *sensor_; }
  const Stats &stats() const { return stats_; }
  const std::vector<Fault> &faults() const { return faults_; }
  // Everything the models noticed that real hardware would not show plainly, once each.
  const std::vector<std::string> &notes() const { return notes_; }
  std::uint32_t stack_top() const { return stack_top_; }
  std::uint32_t stack_limit() const { return stack_limit_; }
  // The vector-table name of exception `number` (16 + n for device interrupt n).
  static std::string exception_name(unsigned number);

 private:
  enum class Reason { None, Interrupt, SelfLoop, Trap, Breakpoint, Timeout, ChipReset };

  bool before_block(std::uint32_t address, unsigned instructions, bool self_loop) override;
  std::uint32_t mmio_read(std::uint32_t address, unsigned width) override;
  void mmio_write(std::uint32_t address, unsigned width, std::uint32_t value) override;
  void ram_written(std::uint32_t address, unsigned width, std::uint32_t value) override;

  Result loop(Ticks bound);
  void note(const std::string &text);
  void poll_lines();
  void track_stack(std::uint32_t address);
  std::string where(std::uint32_t pc) const;
  // The chip's register blocks, in the order the bus attaches them.
  std::array<Peripheral *, 9> peripherals() const;

  ElfImage image_;
  Scheduler sched_;
  std::unique_ptr<Bus> bus_;
  std::unique_ptr<ClockControl> clocks_;
  std::unique_ptr<Watchdog> wdt_;
  std::unique_ptr<GpioPort> gpio_[3];
  std::unique_ptr<SpiController> spi_[2];
  std::unique_ptr<Uart> uart_;
  std::unique_ptr<Nvic> nvic_;
  std::unique_ptr<QuelsorSensor> sensor_;
  std::unique_ptr<Cpu> cpu_;

  Stats stats_;
  std::vector<Fault> faults_;
  std::vector<std::string> notes_;
  std::function<void(std::uint32_t, unsigned, std::uint32_t)> ram_observer_;
  std::uint32_t stack_top_ = 0, stack_limit_ = 0;
  std::uint32_t scratch_next_ = 0;

  Reason reason_ = Reason::None;
  unsigned pending_irq_ = 0;
  Ticks bound_ = 0;
  std::optional<std::uint32_t> breakpoint_;
  bool reset_requested_ = false;
};

}  // namespace varnek
