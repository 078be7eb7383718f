// A Value Change Dump of board wires, written as the run goes: each change of a watched line goes
// out with its virtual time, so memory stays bounded however long the run. The timescale is
// 100 ps, so a tick of 62.5 ns is 625 units: sigrok reads the file at exactly 16 MHz with
// `-I vcd:downsample=625`. Every wire's level is written at time 0.
#pragma once

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "wiring/past.h"
#include "wiring/wires.h"

namespace varnek {

class VcdWriter final : public PastListener {
 public:
  static constexpr unsigned kUnitsPerTick = 625;

  explicit VcdWriter(std::ostream &out) : out_(out) {}
  VcdWriter(const VcdWriter &) = delete;
  VcdWriter &operator=(const VcdWriter &) = delete;

  // A 1-bit wire named `name`; all wires are added before start().
  void add(const std::string &name, Line &line);
  // Another line that carries wire `name` too (the same wire on a second board the run moves to).
  void also(const std::string &name, Line &line);
  // The header and every wire's level at `now`.
  void start(Ticks now);
  // The last timestamp: the trace covers the run up to `end`.
  void finish(Ticks end);

  // For a run that can go back: the trace waits in memory until finish(), so that a changed past
  // can take back what followed it.
  void keep_in_memory() { memory_ = true; }
  // Everything up to `t` is written: a run gone back makes those changes again, unwritten.
  void written_through(Ticks t) { through_ = std::max(through_.value_or(0), t); }
  // The run's past changed at `t`: what the trace holds after `t` goes.
  void take_back_after(Ticks t);
  void restored(Ticks, Ticks head) override { written_through(head); }
  void discarded(Ticks at) override { take_back_after(at); }

 private:
  void stamp(Ticks t);
  std::ostream &out() { return memory_ ? kept_ : out_; }

  std::ostream &out_;
  bool memory_ = false;
  std::ostringstream kept_;
  std::vector<std::pair<Ticks, std::streamoff>> stamps_;  // in memory: where each timestamp starts
  std::optional<Ticks> through_;
  Ticks started_at_ = 0;
  struct Wire {
    std::string name;
    Line *line;
    std::string id;
  };
  std::vector<Wire> wires_;
  bool started_ = false;
  Ticks last_ = 0;
};

}  // namespace varnek
