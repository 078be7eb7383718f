/*
 * Models the countdown without ticking: base_count_ holds the count at base_time_, count() derives
 * the present value from elapsed time, and a single timer event stands for the time-out. Register
 * writes that affect the count end in restart(), which takes a new base and arms or cancels that
 * event. The busy flags are kept as end times, which status() compares with the current time.
 */
#include "chip/watchdog.h"

#include <cmath>

#include "firmware/device/Varnek.h"

namespace varnek {

namespace {
constexpr std::uint16_t kStatusFixed = T3STA_RVAL;  // bit 5 reads 1, as the reset value says
}  // namespace

Watchdog::Watchdog(Scheduler &sched, Clock &clock, std::function<void(const std::string &)> note)
    : Peripheral("WDT", sizeof(ORV_WDT_TypeDef)),
      sched_(sched),
      clock_(clock),
      note_(std::move(note)),
      ld_(define(VARNEK_REG(ORV_WDT_TypeDef, T3LD), T3LD_RVAL)),
      con_(define(VARNEK_REG(ORV_WDT_TypeDef, T3CON), T3CON_RVAL)
               .fields({{"MOD", T3CON_MOD_MSK},
                        {"ENABLE", T3CON_ENABLE_MSK},
                        {"PRE", T3CON_PRE_MSK},
                        {"IRQ", T3CON_IRQ_MSK},
                        {"PD", T3CON_PD_MSK}})),
      irq_("wdt.irq", sched),
      reset_("wdt.reset", sched),
      timer_(
          sched, [this] { timeout(); }, Timer::Kind::Background) {
  // The count and the synchronisation flags follow time, not events.
  define(VARNEK_REG(ORV_WDT_TypeDef, T3VAL), T3VAL_RVAL).read_only().peek([this] { return count(); }).moves_with_time();
  define(VARNEK_REG(ORV_WDT_TypeDef, T3STA), T3STA_RVAL)
      .fields({{"LOCK", T3STA_LOCK_MSK},
               {"CON", T3STA_CON_MSK},
               {"LD", T3STA_LD_MSK},
               {"CLRI", T3STA_CLRI_MSK},
               {"IRQ", T3STA_IRQ_MSK}})
      .read_only()
      .peek([this] { return status(); })
      .moves_with_time();
  define(VARNEK_REG(ORV_WDT_TypeDef, T3CLRI), T3CLRI_RVAL).write_only().on_write([this](std::uint32_t v) {
    if (v != kClearKey) {
      note_("watchdog: T3CLRI written with a value other than the clear key, ignored");
      return;
    }
    irq_.set(false);
    // The flag is an end time, so no event is needed to clear it; status() stops showing CLRI once
    // now reaches it.
    clri_sync_ = sched_.now() + sync_ticks();
    restart(static_cast<std::uint16_t>(ld_.value()));
  });
  ld_.after_write([this](std::uint32_t) { ld_sync_ = sched_.now() + sync_ticks(); });
  con_.on_write([this](std::uint32_t v) {
    // Both values must be taken before set_value, because count() and running() read the enable
    // bit and prescaler from con_.
    const std::uint16_t current = count();
    const bool was_running = running();
    con_.set_value(v);
    con_sync_ = sched_.now() + sync_ticks();
    // Starting reloads; a running watchdog carries its count over into the new setting.
    restart(running() && !was_running ? static_cast<std::uint16_t>(ld_.value()) : current);
  });
  // Comes last because restart() reads T3LD and T3CON, which must be defined by then.
  reset_state();
}

void Watchdog::reset_state() {
  irq_.set(false);
  reset_.set(false);
  ld_sync_ = con_sync_ = clri_sync_ = 0;
  restart(static_cast<std::uint16_t>(ld_.value()));
}

bool Watchdog::running() const { return con_.value() & T3CON_ENABLE; }

Ticks Watchdog::tick_period() const {
  static constexpr unsigned kPrescale[4] = {1, 16, 256, 4096};
  // With prescaler 256 and a 32768 Hz clock, one count lasts 256 * 16000000 / 32768 = 125000
  // ticks.
  return static_cast<Ticks>(
      std::llround(kPrescale[(con_.value() & T3CON_PRE_MSK) >> 2] * kTicksPerSecond / clock_.hz()));
}

Ticks Watchdog::sync_ticks() const { return static_cast<Ticks>(std::llround(3 * kTicksPerSecond / clock_.hz())); }

std::uint16_t Watchdog::count() const {
  if (!running()) return base_count_;
  const Ticks elapsed = (sched_.now() - base_time_) / tick_period();
  // Holds at 0 instead of wrapping: from a base of 5, three periods leave 2, and five or more
  // leave 0.
  return elapsed >= base_count_ ? 0 : static_cast<std::uint16_t>(base_count_ - elapsed);
}

// Counts from `from` now; the time-out falls when the count would pass zero.
void Watchdog::restart(std::uint16_t from) {
  base_count_ = from;
  base_time_ = sched_.now();
  if (running()) {
    // The extra period lets the count stand at 0 for a full period before the time-out, so a start
    // from 0 still takes one period.
    timer_.after((static_cast<Ticks>(from) + 1) * tick_period());
  } else {
    timer_.cancel();
  }
}

void Watchdog::timeout() {
  if (!(con_.value() & T3CON_IRQ)) {
    note_("watchdog: time-out in reset mode, chip reset");
    // The count is not restarted here; the line stays high until reset_state() lowers it.
    reset_.set(true);
    return;
  }
  irq_.set(true);
  restart((con_.value() & T3CON_MOD_PERIODIC) ? static_cast<std::uint16_t>(ld_.value()) : 0xFFFF);
}

std::uint16_t Watchdog::status() const {
  const Ticks now = sched_.now();
  std::uint16_t s = kStatusFixed;
  if (irq_.level()) s |= T3STA_IRQ;
  if (now < clri_sync_) s |= T3STA_CLRI;
  if (now < ld_sync_) s |= T3STA_LD;
  if (now < con_sync_) s |= T3STA_CON;
  return s;
}

}  // namespace varnek
