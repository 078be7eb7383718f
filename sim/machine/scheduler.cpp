#include "scheduler.h"

#include <algorithm>

namespace varnek {

void Timer::at(Ticks when) { sched_.arm(*this, when); }
void Timer::after(Ticks delay) { sched_.arm(*this, sched_.now() + delay); }
void Timer::cancel() {
  if (armed_) sched_.disarm(*this);
}
Ticks Timer::remaining() const { return armed_ && when_ > sched_.now() ? when_ - sched_.now() : 0; }

void Scheduler::arm(Timer &t, Ticks when) {
  if (t.armed_) disarm(t);
  t.armed_ = true;
  t.when_ = when;
  t.seq_ = seq_++;
  (t.kind_ == Kind::Foreground ? foreground_ : background_).insert(Key{when, t.seq_, &t});
  next_due_ = std::min(next_due_, when);
}

void Scheduler::disarm(Timer &t) {
  (t.kind_ == Kind::Foreground ? foreground_ : background_).erase(Key{t.when_, t.seq_, &t});
  t.armed_ = false;
  update_next();
}

void Scheduler::update_next() {
  next_due_ = kNever;
  if (!foreground_.empty()) next_due_ = foreground_.begin()->when;
  if (!background_.empty()) next_due_ = std::min(next_due_, background_.begin()->when);
}

void Scheduler::at(Ticks when, std::function<void()> action, Kind kind) {
  auto t = std::make_unique<Timer>(*this, std::move(action), kind);
  t->one_off_ = ++one_off_ids_;
  t->at(when);
  one_offs_.emplace(t->one_off_, std::move(t));
}

// Each timer runs at its own due time, even when the core noticed it a few cycles later, so what
// it arms next and the edges it sets on lines keep exact time.
void Scheduler::run_until(Ticks limit) {
  const Ticks resume = std::max(now_, limit);
  while (next_due_ <= limit) {
    const bool fg = !foreground_.empty() &&
                    (background_.empty() || !(*background_.begin() < *foreground_.begin()));
    auto &set = fg ? foreground_ : background_;
    Timer *t = set.begin()->timer;
    set.erase(set.begin());
    t->armed_ = false;
    update_next();
    now_ = t->when_;
    t->action_();
    if (t->one_off_ && !t->armed_) one_offs_.erase(t->one_off_);
  }
  now_ = resume;
}

bool Scheduler::next_foreground(Ticks &when) const {
  if (foreground_.empty()) return false;
  when = foreground_.begin()->when;
  return true;
}

void Scheduler::skip_to(Ticks when) { run_until(when); }

}  // namespace varnek
