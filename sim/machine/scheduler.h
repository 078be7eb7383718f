// The timers scheduled on virtual time.
//
// A model owns its Timers: it arms one for a moment, moves it, or cancels it, and the scheduler
// runs what falls due in time order (ties in the order armed). Finding the next event and arming
// or cancelling one cost O(log n).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "wiring/state.h"
#include "wiring/ticks.h"

namespace varnek {

class Scheduler;

class Timer {
 public:
  // Background timers (the watchdog's count) do not keep an idle board running.
  enum class Kind { Foreground, Background };

  Timer(Scheduler &sched, std::function<void()> action, Kind kind = Kind::Foreground)
      : sched_(sched), action_(std::move(action)), kind_(kind) {}
  ~Timer() { cancel(); }
  Timer(const Timer &) = delete;
  Timer &operator=(const Timer &) = delete;

  // Arms the timer for `when` (absolute), replacing any earlier arming.
  void at(Ticks when);
  void after(Ticks delay);
  void cancel();
  bool armed() const { return armed_; }
  Ticks when() const { return when_; }
  // Ticks left until it fires; 0 when not armed.
  Ticks remaining() const;
  // Saves or restores, as the fields under `name`, whether it is armed, for when, and its place
  // among timers due together. The scheduler's own state is restored before any timer's.
  void state(StateIo &io, const char *name);

 private:
  friend class Scheduler;
  Scheduler &sched_;
  std::function<void()> action_;
  Kind kind_;
  bool armed_ = false;
  Ticks when_ = 0;
  std::uint64_t seq_ = 0;
  std::uint64_t one_off_ = 0;  // non-zero: owned by the scheduler
};

class Scheduler final : public TimeSource {
 public:
  using Kind = Timer::Kind;

  Scheduler() = default;
  Scheduler(const Scheduler &) = delete;
  Scheduler &operator=(const Scheduler &) = delete;

  Ticks now() const override { return now_; }
  void advance(Ticks t) { now_ += t; }

  // A one-off event the scheduler owns.
  void at(Ticks when, std::function<void()> action, Kind kind = Kind::Foreground);
  void after(Ticks delay, std::function<void()> action, Kind kind = Kind::Foreground) {
    at(now_ + delay, std::move(action), kind);
  }

  // How many timers have run.
  std::uint64_t events_run() const { return events_run_; }
  // Time of the earliest armed timer of either kind, kNever when none.
  Ticks next_due() const { return next_due_; }
  // Runs every timer due by now, in time order.
  void run_due() { run_until(now_); }
  // Time of the next foreground timer, if any.
  bool next_foreground(Ticks &when) const;
  // Moves time to `when` and runs what falls due on the way.
  void skip_to(Ticks when);
  // Saves or restores the time and the one-off events; the models' timers are their own.
  void state(StateIo &io);

 private:
  friend class Timer;
  struct Key {
    Ticks when;
    std::uint64_t seq;
    Timer *timer;
    bool operator<(const Key &o) const { return when != o.when ? when < o.when : seq < o.seq; }
  };
  void run_until(Ticks limit);
  void arm(Timer &t, Ticks when);
  void insert(Timer &t, Ticks when, std::uint64_t seq);
  void disarm(Timer &t);
  void update_next();

  Ticks now_ = 0;
  std::uint64_t seq_ = 0;
  Ticks next_due_ = kNever;
  std::uint64_t events_run_ = 0;
  std::set<Key> foreground_, background_;
  std::uint64_t one_off_ids_ = 0;
  // One-off events stay once run, so that a restored state can arm them again.
  std::map<std::uint64_t, std::unique_ptr<Timer>> one_offs_;
};

}  // namespace varnek
