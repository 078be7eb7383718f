// Virtual time and the events scheduled on it. Time counts ticks of the 16 MHz internal
// oscillator (62.5 ns); everything that happens on the board happens at a tick.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace varnek {

using Ticks = std::uint64_t;

inline constexpr Ticks kTicksPerSecond = 16'000'000;
inline constexpr double TicksToMicroseconds(Ticks t) { return static_cast<double>(t) / 16.0; }

class Scheduler {
 public:
  // Background events (the watchdog's periodic time-out) do not keep an idle board running.
  enum class Kind { Foreground, Background };

  Ticks now() const { return now_; }
  void advance(Ticks t) { now_ += t; }

  void at(Ticks when, std::function<void()> action, Kind kind = Kind::Foreground);
  void after(Ticks delay, std::function<void()> action, Kind kind = Kind::Foreground) {
    at(now_ + delay, std::move(action), kind);
  }

  // Runs every event due by now, in time order (ties in the order scheduled).
  void run_due();
  // Time of the next foreground event, if any.
  bool next_foreground(Ticks &when) const;
  // Moves time to `when` and runs what falls due on the way.
  void skip_to(Ticks when);

 private:
  struct Event {
    Ticks when;
    std::uint64_t seq;
    Kind kind;
    std::function<void()> action;
    bool operator>(const Event &o) const { return when != o.when ? when > o.when : seq > o.seq; }
  };
  Ticks now_ = 0;
  std::uint64_t seq_ = 0;
  std::size_t foreground_ = 0;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> queue_;
};

}  // namespace varnek
