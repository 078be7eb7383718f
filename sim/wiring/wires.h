// Wires between the parts of the board. A Line is one signal with a level; the part that drives
// it sets it when its state changes, and every listener hears each change with its virtual time.
// A serial transmitter also names each character it has finished on its line, so a receiver on
// the far end reads characters the way a real one would make them out of the bits. A Clock is a
// rate and a gate, published by clock control to the peripheral it feeds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wiring/ticks.h"

namespace varnek {

// Faults a character on a serial line can carry.
struct LineErrors {
  bool parity = false;
  bool framing = false;
  bool brk = false;
  bool overrun = false;  // arrives as if the character before it had not been read
};

// A character a serial line carried: sent at `baud`, framed as its bits were, with the faults the
// line gave it. It is named at its stop bit's end.
struct SerialChar {
  std::uint8_t value;
  LineErrors errors;
  std::optional<double> baud;
};

class Line {
 public:
  using Listener = std::function<void(Ticks when, bool level)>;
  using CharListener = std::function<void(const SerialChar &)>;

  Line(std::string name, const TimeSource &clock, bool level = false)
      : name_(std::move(name)), clock_(clock), level_(level) {}
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;

  const std::string &name() const { return name_; }
  bool level() const { return level_; }
  void set(bool level) {
    if (level == level_) return;
    level_ = level;
    for (const Listener &l : listeners_) l(clock_.now(), level);
  }
  // A saved level, put back without telling the listeners (they restore their own state).
  void restore(bool level) { level_ = level; }
  void watch(Listener listener) { listeners_.push_back(std::move(listener)); }
  // A character finished on the line, and who hears it.
  void send_char(const SerialChar &c) {
    for (const CharListener &l : char_listeners_) l(c);
  }
  void on_char(CharListener listener) { char_listeners_.push_back(std::move(listener)); }

 private:
  std::string name_;
  const TimeSource &clock_;
  bool level_;
  std::vector<Listener> listeners_;
  std::vector<CharListener> char_listeners_;
};

class Clock {
 public:
  explicit Clock(std::string name) : name_(std::move(name)) {}
  Clock(const Clock &) = delete;
  Clock &operator=(const Clock &) = delete;

  const std::string &name() const { return name_; }
  double hz() const { return hz_; }
  bool gated() const { return gated_; }
  // Running: a rate above zero and the gate open.
  bool running() const { return hz_ > 0 && !gated_; }

  void set(double hz, bool gated) {
    if (hz == hz_ && gated == gated_) return;
    hz_ = hz;
    gated_ = gated;
    for (const auto &l : listeners_) l();
  }
  // A saved rate and gate, put back without telling the listeners.
  void restore(double hz, bool gated) {
    hz_ = hz;
    gated_ = gated;
  }
  void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

 private:
  std::string name_;
  double hz_ = 0;
  bool gated_ = false;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace varnek
