/*
 * Keeps virtual time and a queue of timed actions, run by time and then by order of scheduling as
 * callers move time forward.
 */
#include "scheduler.h"

namespace varnek {

void Scheduler::at(Ticks when, std::function<void()> action, Kind kind) {
  if (kind == Kind::Foreground) ++foreground_;
  queue_.push(Event{when, seq_++, kind, std::move(action)});
}

void Scheduler::run_due() {
  while (!queue_.empty() && queue_.top().when <= now_) {
    // Off the queue before it runs, since the action may schedule more events.
    Event e = queue_.top();
    queue_.pop();
    if (e.kind == Kind::Foreground) --foreground_;
    e.action();
  }
}

bool Scheduler::next_foreground(Ticks &when) const {
  if (foreground_ == 0) return false;
  // The queue is small; a scan keeps the heap simple.
  auto copy = queue_;
  while (!copy.empty()) {
    if (copy.top().kind == Kind::Foreground) {
      when = copy.top().when;
      return true;
    }
    copy.pop();
  }
  return false;
}

void Scheduler::skip_to(Ticks when) {
  while (!queue_.empty() && queue_.top().when <= when) {
    // Time stops at each event: from 100, skip_to(140) runs one due at 120 with now_ at 120, then
    // ends at 140.
    now_ = std::max(now_, queue_.top().when);
    run_due();
  }
  now_ = std::max(now_, when);
}

}  // namespace varnek
