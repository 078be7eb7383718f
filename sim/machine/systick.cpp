/*
 * Derives a down-counter from elapsed time instead of stepping it: base_value_ and base_time_ are
 * stored, and value() works out the count from them. Writes to CSR, RVR and CVR, a reset and
 * set_cycle() go through restart(), which moves that base to the present and rearms the timer
 * TICKINT selects. When it fires, zero() raises the flag and moves the base to that zero.
 */
#include "machine/systick.h"

#include "firmware/device/Varnek.h"

namespace varnek {

namespace {
// The count `c` cycles after it held `v0`, reloading `reload` after each zero.
std::uint32_t CountAfter(std::uint32_t v0, std::uint32_t reload, std::uint64_t c) {
  // With v0 2 and reload 3, c 2 gives 0, c 3 gives 3 and c 6 gives 0 again.
  if (c <= v0) return static_cast<std::uint32_t>(v0 - c);
  if (reload == 0) return 0;
  return reload - static_cast<std::uint32_t>((c - v0 - 1) % (std::uint64_t{reload} + 1));
}
}  // namespace

SysTickTimer::SysTickTimer(Scheduler &sched, std::function<void()> wrap)
    : Peripheral("SysTick", sizeof(SysTick_Type)),
      sched_(sched),
      wrap_(std::move(wrap)),
      csr_(define(VARNEK_REG(SysTick_Type, CSR), SYST_CSR_CLKSOURCE)
               .fields({{"COUNTFLAG", SYST_CSR_COUNTFLAG, Field::Kind::ReadOnly},
                        {"CLKSOURCE", SYST_CSR_CLKSOURCE, Field::Kind::ReadOnly},
                        {"TICKINT", SYST_CSR_TICKINT},
                        {"ENABLE", SYST_CSR_ENABLE}})),
      rvr_(define(VARNEK_REG(SysTick_Type, RVR)).writable(SYST_RVR_MSK)),
      foreground_(sched, [this] { zero(); }),
      background_(
          sched, [this] { zero(); }, Timer::Kind::Background) {
  csr_.peek([this] { return csr_.value() | (countflag() ? SYST_CSR_COUNTFLAG : 0); })
      .on_read([this] {
        // A zero that is due but not yet handled is settled first; otherwise due() would raise the
        // flag again after the clear.
        if (due()) zero();
        flag_ = false;
      })
      .quiet_when([this] { return !countflag(); })
      .on_write([this](std::uint32_t v) {
        // Taken before ENABLE can change, since value() returns just the stored base once counting
        // is off.
        const std::uint32_t now = value();
        csr_.set_value((v & (SYST_CSR_ENABLE | SYST_CSR_TICKINT)) | SYST_CSR_CLKSOURCE);
        restart(now);
      });
  rvr_.after_write([this](std::uint32_t) { restart(value()); });
  define(VARNEK_REG(SysTick_Type, CVR))
      .peek([this] { return value(); })
      .on_write([this](std::uint32_t) {
        flag_ = false;
        restart(0);
      })
      .moves_with_time();
  define(VARNEK_REG(SysTick_Type, CALIB), kCalib).read_only();
}

void SysTickTimer::reset_state() {
  flag_ = false;
  restart(0);
}

bool SysTickTimer::counting() const { return (csr_.value() & SYST_CSR_ENABLE) && cycle_ != 0; }

bool SysTickTimer::due() const { return timer().armed() && timer().when() <= sched_.now(); }

std::uint32_t SysTickTimer::value() const {
  if (!counting()) return base_value_;
  return CountAfter(base_value_, rvr_.value(), (sched_.now() - base_time_) / cycle_);
}

void SysTickTimer::set_cycle(Ticks ticks) {
  if (ticks == cycle_) return;
  const std::uint32_t now = value();
  cycle_ = ticks;
  restart(now);
}

void SysTickTimer::restart(std::uint32_t value) {
  base_value_ = value;
  base_time_ = sched_.now();
  // Both are cancelled because a CSR write may have changed which one timer() picks.
  foreground_.cancel();
  background_.cancel();
  if (!counting()) return;
  const std::uint32_t reload = rvr_.value();
  // From 0 the reload costs a cycle of its own: RVR 9 puts the next zero 10 cycles away.
  const std::uint64_t cycles = value != 0 ? value : (reload != 0 ? std::uint64_t{reload} + 1 : 0);
  if (cycles != 0) timer().at(base_time_ + cycles * cycle_);
}

// The count reached zero at the armed time.
void SysTickTimer::zero() {
  const Ticks when = timer().when();
  timer().cancel();
  flag_ = true;
  if (csr_.value() & SYST_CSR_TICKINT) wrap_();
  // The base is the armed time, not now, so late handling does not stretch the period.
  base_time_ = when;
  base_value_ = 0;
  const std::uint32_t reload = rvr_.value();
  if (reload != 0) timer().at(when + (std::uint64_t{reload} + 1) * cycle_);
}

}  // namespace varnek
