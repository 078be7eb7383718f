// SysTick at SysTick_BASE: a 24-bit counter down on the core clock. From the value it holds when
// enabled it counts to zero, sets COUNTFLAG there (and with TICKINT pends exception 15), then
// reloads RVR on the next cycle: a period of RVR + 1 cycles. RVR 0 stops it at zero. A read of CSR
// clears COUNTFLAG; any write to CVR clears the counter and the flag.
//
// Only the processor clock drives it: CLKSOURCE reads 1 and ignores writes. The chip has no
// reference clock, so CALIB reads NOREF and SKEW with no ten-millisecond count.
//
// The counter follows time: its value is worked out from when it last started, and a timer of the
// scheduler falls on each zero, a foreground one with TICKINT, a background one without.
#pragma once

#include <cstdint>
#include <functional>

#include "firmware/device/Varnek.h"
#include "machine/scheduler.h"
#include "wiring/peripheral.h"

namespace varnek {

class SysTickTimer : public Peripheral {
 public:
  static constexpr std::uint32_t kCalib = 0xC0000000;  // NOREF, SKEW, TENMS 0

  // `wrap` pends the SysTick exception.
  SysTickTimer(Scheduler &sched, std::function<void()> wrap);

  // One core cycle in ticks; 0 when the core has no clock and the counter stands.
  void set_cycle(Ticks ticks);
  // The same, for a restored state, which holds the count as it was.
  void cycle_restored(Ticks ticks) { cycle_ = ticks; }
  std::uint32_t value() const;

 private:
  bool counting() const;
  bool countflag() const { return flag_ || due(); }
  bool due() const;
  // The timer the zeros fall on: the foreground one with TICKINT.
  Timer &timer() { return (csr_.value() & SYST_CSR_TICKINT) ? foreground_ : background_; }
  const Timer &timer() const { return (csr_.value() & SYST_CSR_TICKINT) ? foreground_ : background_; }
  // Starts counting from `value` now, and arms the timer for the next zero.
  void restart(std::uint32_t value);
  void zero();
  void reset_state() override;
  std::uint32_t state_version() const override { return 1; }
  void own_state(StateIo &io) override {
    io("base_value", base_value_, 0x00FFFFFFu);
    io.time("base_time", base_time_);
    io("flag", flag_);
    foreground_.state(io, "foreground");
    background_.state(io, "background");
    if (io.loading() && base_time_ > sched_.now()) io.refuse("base_time", "lies after the saved time");
  }

  Scheduler &sched_;
  std::function<void()> wrap_;
  Register &csr_, &rvr_;
  Timer foreground_, background_;
  Ticks cycle_ = 1;
  std::uint32_t base_value_ = 0;  // the count at base_time_
  Ticks base_time_ = 0;
  bool flag_ = false;
};

}  // namespace varnek
