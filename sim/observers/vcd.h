// A Value Change Dump of board wires, written as the run goes: each change of a watched line goes
// out with its virtual time, so memory stays bounded however long the run. The timescale is
// 100 ps, so a tick of 62.5 ns is 625 units: sigrok reads the file at exactly 16 MHz with
// `-I vcd:downsample=625`. Every wire's level is written at time 0.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "wires.h"

namespace varnek {

class VcdWriter {
 public:
  static constexpr unsigned kUnitsPerTick = 625;

  explicit VcdWriter(std::ostream &out) : out_(out) {}
  VcdWriter(const VcdWriter &) = delete;
  VcdWriter &operator=(const VcdWriter &) = delete;

  // A 1-bit wire named `name`; all wires are added before start().
  void add(const std::string &name, Line &line);
  // The header and every wire's level at `now`.
  void start(Ticks now);
  // The last timestamp: the trace covers the run up to `end`.
  void finish(Ticks end);

 private:
  void stamp(Ticks t);

  std::ostream &out_;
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
