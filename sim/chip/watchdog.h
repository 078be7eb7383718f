// Watchdog (timer 3). It counts down from T3LD on the low-frequency clock (32.768 kHz) through its
// prescaler, from reset on (T3CON 0xE9: running, periodic, prescaler 256, time-out resets the
// chip: 32 s with the reset load 0x1000). At zero it either pulses its reset line, which resets the
// chip, or, with T3CON_IRQ set, raises WDT_IRQn and reloads. Writing the clear key to T3CLRI
// restarts the count.
//
// Writes to T3LD, T3CON and T3CLRI take three watchdog clocks to reach the slow clock domain;
// meanwhile T3STA shows LD, CON and CLRI set. Bit 5 of T3STA reads 1, as its reset value says.
#pragma once

#include <functional>

#include "chip/clock_control.h"
#include "machine/scheduler.h"
#include "wiring/peripheral.h"
#include "wiring/wires.h"

namespace varnek {

class Watchdog : public Peripheral {
 public:
  static constexpr std::uint16_t kClearKey = 0xCCCC;

  Watchdog(Scheduler &sched, Clock &clock, std::function<void(const std::string &)> note);

  Line &irq() { return irq_; }
  // High for the chip reset a time-out in reset mode asks for, until that reset comes.
  Line &reset() { return reset_; }
  std::uint16_t t3con() const { return static_cast<std::uint16_t>(con_.value()); }
  std::uint16_t count() const;

 private:
  bool running() const;
  Ticks tick_period() const;  // 62.5 ns ticks per watchdog count
  void restart(std::uint16_t from);
  void timeout();
  std::uint16_t status() const;
  void reset_state() override;
  std::uint32_t state_version() const override { return 1; }
  void own_state(StateIo &io) override {
    io("irq", irq_);
    io("reset", reset_);
    timer_.state(io, "timer");
    io("base_count", base_count_);
    io.time("base_time", base_time_);
    io.time("ld_sync", ld_sync_);
    io.time("con_sync", con_sync_);
    io.time("clri_sync", clri_sync_);
    if (io.loading() && base_time_ > sched_.now()) io.refuse("base_time", "lies after the saved time");
  }

  Ticks sync_ticks() const;  // three watchdog clocks: a write's way into the slow clock domain

  Scheduler &sched_;
  Clock &clock_;
  std::function<void(const std::string &)> note_;
  Register &ld_, &con_;
  Line irq_, reset_;
  Timer timer_;
  std::uint16_t base_count_ = 0;  // count at base_time_
  Ticks base_time_ = 0;
  Ticks ld_sync_ = 0, con_sync_ = 0, clri_sync_ = 0;
};

}  // namespace varnek
