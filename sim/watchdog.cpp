/*
 * Models a down-counting watchdog without an event per tick: the count is worked out on demand
 * from a base value, a base time and the prescaled tick length. Register writes and time-outs go
 * through restart(), which moves that base and schedules the next time-out. A time-out either
 * resets the chip or raises the interrupt flag and counts on.
 */
#include "watchdog.h"

#include <cmath>

namespace varnek {

namespace {
constexpr std::uint16_t kIrqMode = 0x02, kEnable = 0x20, kPeriodic = 0x40;
const Ticks kSync = static_cast<Ticks>(std::llround(3 * kTicksPerSecond / Watchdog::kClockHz));
}  // namespace

Watchdog::Watchdog(Scheduler &sched, std::function<void()> chip_reset,
                   std::function<void(const std::string &)> note)
    : Peripheral("WDT", 0x40002580, 0x1A), sched_(sched), chip_reset_(std::move(chip_reset)),
      note_(std::move(note)) {
  reset();
}

unsigned Watchdog::width(std::uint32_t offset) const {
  switch (offset) {
    case 0x00: case 0x04: case 0x08: case 0x0C: case 0x18: return 2;
    default: return 0;
  }
}

void Watchdog::reset() {
  ld_ = 0x1000;
  con_ = 0xE9;
  irq_ = false;
  // Zero deadlines lie in no one's future, so status() shows no synchronisation in progress after
  // a reset.
  ld_sync_ = con_sync_ = clri_sync_ = 0;
  restart(ld_);
}

Ticks Watchdog::tick_period() const {
  static constexpr unsigned kPrescale[4] = {1, 16, 256, 4096};
  // Bits 2 and 3 of con_ pick the prescaler: the reset value 0xE9 gives index 2, so 256 clocks per
  // tick.
  return static_cast<Ticks>(std::llround(kPrescale[(con_ >> 2) & 3] * kTicksPerSecond / kClockHz));
}

std::uint16_t Watchdog::count() {
  if (!running()) return base_count_;
  const Ticks elapsed = (sched_.now() - base_time_) / tick_period();
  // Clamped at 0 so the subtraction cannot wrap.
  return elapsed >= base_count_ ? 0 : static_cast<std::uint16_t>(base_count_ - elapsed);
}

// Counts from `from` now; the time-out falls when the count would pass zero.
void Watchdog::restart(std::uint16_t from) {
  base_count_ = from;
  base_time_ = sched_.now();
  const std::uint64_t gen = ++generation_;
  if (running()) {
    // The extra tick lets 0 last a full period: from 2, the count reads 2, 1, 0 and the time-out
    // falls after 3 ticks.
    sched_.after((static_cast<Ticks>(from) + 1) * tick_period(), [this, gen] { timeout(gen); },
                 Scheduler::Kind::Background);
  }
}

void Watchdog::timeout(std::uint64_t generation) {
  // A restart does not cancel the event already scheduled; its older generation makes it do
  // nothing here.
  if (generation != generation_) return;
  if (!(con_ & kIrqMode)) {
    note_("watchdog: time-out in reset mode, chip reset");
    chip_reset_();
    return;
  }
  irq_ = true;
  restart((con_ & kPeriodic) ? ld_ : 0xFFFF);
}

std::uint16_t Watchdog::status() {
  const Ticks now = sched_.now();
  std::uint16_t s = irq_ ? 0x01 : 0;
  if (now < clri_sync_) s |= 0x02;
  if (now < ld_sync_) s |= 0x04;
  if (now < con_sync_) s |= 0x08;
  return s;
}

std::uint32_t Watchdog::read(std::uint32_t offset) {
  switch (offset) {
    case 0x00: return ld_;
    case 0x04: return count();
    case 0x08: return con_;
    case 0x18: return status();
    default: return 0;  // T3CLRI reads 0
  }
}

void Watchdog::write(std::uint32_t offset, std::uint32_t value) {
  const auto v = static_cast<std::uint16_t>(value);
  switch (offset) {
    case 0x00:
      ld_ = v;
      ld_sync_ = sched_.now() + kSync;
      break;
    case 0x08: {
      // Taken before con_ changes, because count() divides the elapsed time by the old prescaler's
      // tick.
      const std::uint16_t current = count();
      const bool was_running = running();
      con_ = v;
      con_sync_ = sched_.now() + kSync;
      // Starting reloads; a running watchdog carries its count over into the new setting.
      restart(running() && !was_running ? ld_ : current);
      break;
    }
    case 0x0C:
      if (v != kClearKey) {
        note_("watchdog: T3CLRI written with a value other than the clear key, ignored");
        break;
      }
      irq_ = false;
      clri_sync_ = sched_.now() + kSync;
      restart(ld_);
      break;
    default: break;  // T3VAL and T3STA are read-only
  }
}

}  // namespace varnek
