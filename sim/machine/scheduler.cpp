#include "machine/scheduler.h"

#include <algorithm>

#include "base/stop.h"

namespace varnek {

void Timer::at(Ticks when) { sched_.arm(*this, when); }
void Timer::after(Ticks delay) { sched_.arm(*this, sched_.now() + delay); }
void Timer::cancel() {
  if (armed_) sched_.disarm(*this);
}
Ticks Timer::remaining() const { return armed_ && when_ > sched_.now() ? when_ - sched_.now() : 0; }

void Timer::state(StateIo &io, const char *name) {
  io.group(name, [&] {
    bool armed = armed_;
    Ticks when = when_;
    std::uint64_t seq = seq_;
    io("armed", armed);
    io.time("when", when);
    io("seq", seq);
    if (!io.loading()) return;
    // Whatever fell due before the state was saved had run: an armed timer lies ahead of it, and
    // was armed before the scheduler's next sequence number.
    if (armed && when < sched_.now()) io.refuse(std::string(name) + ".when", "lies before the saved time");
    if (armed && seq >= sched_.seq_) io.refuse(std::string(name) + ".seq", "was never handed out");
    cancel();
    when_ = when;  // a timer not armed keeps them too, so that a state saved again is the same
    seq_ = seq;
    if (armed) sched_.insert(*this, when, seq);
  });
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
  io.section("scheduler", 1, [this](StateIo &io) {
    io.time("now", now_);
    io("seq", seq_);
    std::uint64_t n = one_offs_.size();
    io.count("one_offs", n, 1);
    if (io.loading() && n != one_offs_.size()) io.refuse("one_offs", "are not the events this run schedules");
    io.group("events", [&] {
      for (auto &[id, t] : one_offs_) t->state(io, "one_off");
    });
  });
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
  for (unsigned ran = 0; next_due_ <= limit; ++ran) {
    if ((ran & 0xFFF) == 0xFFF) StopRequest::check();  // a long catch-up still hears a stop
    const bool fg = !foreground_.empty() && (background_.empty() || !(*background_.begin() < *foreground_.begin()));
    auto &set = fg ? foreground_ : background_;
    Timer *t = set.begin()->timer;
    set.erase(set.begin());
    t->armed_ = false;
    update_next();
    now_ = t->when_;
    ++events_run_;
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
