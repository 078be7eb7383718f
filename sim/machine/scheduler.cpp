#include "scheduler.h"

#include <algorithm>

namespace varnek {

void Timer::at(Ticks when) { sched_.arm(*this, when); }
void Timer::after(Ticks delay) { sched_.arm(*this, sched_.now() + delay); }
void Timer::cancel() {
  if (armed_) sched_.disarm(*this);
}
Ticks Timer::remaining() const { return armed_ && when_ > sched_.now() ? when_ - sched_.now() : 0; }

void Timer::state(StateIo &io) {
  bool armed = armed_;
  Ticks when = when_;
  std::uint64_t seq = seq_;
  io(armed);
  io(when);
  io(seq);
  if (!io.loading()) return;
  cancel();
  if (armed) sched_.insert(*this, when, seq);
}

void Scheduler::arm(Timer &t, Ticks when) {
  if (t.armed_) disarm(t);
  insert(t, when, seq_++);
}

void Scheduler::insert(Timer &t, Ticks when, std::uint64_t seq) {
  t.armed_ = true;
  t.when_ = when;
  t.seq_ = seq;
  (t.kind_ == Kind::Foreground ? foreground_ : background_).insert(Key{when, seq, &t});
  next_due_ = std::min(next_due_, when);
}

void Scheduler::state(StateIo &io) {
  io(now_);
  io(seq_);
  std::uint64_t n = one_offs_.size();
  io(n);
  if (io.loading() && n != one_offs_.size()) throw SimError("the saved state has other scheduled events than this run");
  for (auto &[id, t] : one_offs_) t->state(io);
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
